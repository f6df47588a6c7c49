#include "tool/support/file_walker.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "tool/core/text_format.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// The name of a listed entry, as filename() gives it but without making a
// path: the listing joins each name to its directory with one separator.
std::basic_string_view<fs::path::value_type> EntryName(const ListedEntry& entry) {
  const std::basic_string_view<fs::path::value_type> path = entry.Path.native();
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != fs::path::preferred_separator) --start;
  return path.substr(start);
}

}  // namespace

void FileWalker::Walk(const fs::path& root) {
  std::error_code failure;
  const fs::file_type type = TypeOf(root, failure);
  if (failure) {
    OnError(root, failure.message());
    return;
  }
  if (type == fs::file_type::directory) {
    WalkDirectory(root);
  } else if (type == fs::file_type::regular) {
    OnFile(root);
  } else {
    OnError(root, "not a regular file");
  }
}

bool FileWalker::EnterDirectory(const fs::path& directory) {
  FileIdentity identity;
  std::error_code failure;
  if (!IdentityOf(directory, identity, failure)) {
    OnError(directory, failure.message());
    return false;
  }
  for (const auto& [ancestor, path] : Ancestors) {
    if (ancestor == identity) {
      OnError(directory, "a file system loop: the same directory as " + ShownName(DisplayPath(path)));
      return false;
    }
  }
  Ancestors.emplace_back(identity, directory);
  return true;
}

void FileWalker::WalkDirectory(const fs::path& directory) {
  if (Options.FollowSymlinks) {
    if (!EnterDirectory(directory)) return;
  }
  struct LeaveDirectory {
    FileWalker& Walker;
    ~LeaveDirectory() {
      if (Walker.Options.FollowSymlinks) Walker.Ancestors.pop_back();
    }
  } leave{*this};
  std::vector<ListedEntry> entries;
  std::error_code failure;
  if (!ListDirectory(directory, Options.FollowSymlinks, entries, failure)) {
    OnError(directory, "cannot list the directory: " + failure.message());
    if (entries.empty()) return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return EntryName(a) < EntryName(b); });
  for (const ListedEntry& entry : entries) {
    if (entry.Failure) {
      OnError(entry.Path, entry.Failure.message());
    } else if (entry.Type == fs::file_type::directory) {
      WalkDirectory(entry.Path);
    } else if (entry.Type == fs::file_type::regular) {
      OnFile(entry.Path);
    }
    // Links not followed, devices, sockets and pipes are no files to hash.
  }
}

}  // namespace quillon::tool
