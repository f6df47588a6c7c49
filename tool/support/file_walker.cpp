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
std::basic_string_view<fs::path::value_type> EntryName(const fs::directory_entry& entry) {
  const std::basic_string_view<fs::path::value_type> path = entry.path().native();
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != fs::path::preferred_separator) --start;
  return path.substr(start);
}

}  // namespace

void FileWalker::Walk(const fs::path& root) {
  std::error_code failure;
  const fs::file_status status = fs::status(root, failure);
  if (failure) {
    OnError(root, failure.message());
    return;
  }
  if (fs::is_directory(status)) {
    WalkDirectory(root);
  } else if (fs::is_regular_file(status)) {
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
  std::vector<fs::directory_entry> entries;
  std::error_code failure;
  fs::directory_iterator it(directory, failure);
  for (; !failure && it != fs::directory_iterator(); it.increment(failure)) entries.push_back(*it);
  if (failure) {
    OnError(directory, "cannot list the directory: " + failure.message());
    if (entries.empty()) return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return EntryName(a) < EntryName(b); });
  for (const fs::directory_entry& entry : entries) {
    std::error_code statusFailure;
    const fs::file_type type = ListedEntryType(entry, Options.FollowSymlinks, statusFailure);
    if (statusFailure) {
      OnError(entry.path(), statusFailure.message());
    } else if (type == fs::file_type::directory) {
      WalkDirectory(entry.path());
    } else if (type == fs::file_type::regular) {
      OnFile(entry.path());
    }
    // Links not followed, devices, sockets and pipes are no files to hash.
  }
}

}  // namespace quillon::tool
