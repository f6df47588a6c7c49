#include "tool/support/file_walker.h"

#include <algorithm>
#include <system_error>

#include "tool/core/glob.h"
#include "tool/core/text_format.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// A path as patterns match it: the bytes themselves where the system's
// paths are bytes; elsewhere as UTF-8, with '/' between names.
[[maybe_unused]] std::string_view MatchText(std::string_view path, std::string& /*buffer*/) { return path; }
[[maybe_unused]] std::string_view MatchText(std::wstring_view path, std::string& buffer) {
  buffer = DisplayPath(fs::path(path));
  for (char& c : buffer) {
    if (c == '\\') c = '/';
  }
  return buffer;
}

}  // namespace

FileWalker::FileWalker(WalkOptions options, FileVisitor onFile, ErrorVisitor onError)
    : Options(std::move(options)), OnFile(std::move(onFile)), OnError(std::move(onError)), Identify(IdentityOf) {
  for (const std::string& pattern : Options.Excludes) {
    (pattern.find('/') == std::string::npos ? NamePatterns : PathPatterns).push_back(pattern);
  }
}

bool FileWalker::Excluded(std::size_t nameStart) {
  const PathString::value_type* begin = Current.data();
  if (!NamePatterns.empty()) {
    const std::string_view name = MatchText({begin + nameStart, Current.size() - nameStart}, MatchBuffer);
    for (const std::string& pattern : NamePatterns) {
      if (GlobMatches(pattern, name)) return true;
    }
  }
  if (!PathPatterns.empty()) {
    const std::string_view path = MatchText({begin, Current.size()}, MatchBuffer);
    for (const std::string& pattern : PathPatterns) {
      if (GlobMatches(pattern, path)) return true;
    }
  }
  return false;
}

void FileWalker::Walk(const fs::path& root) {
  RootPrefix = 0;
  std::error_code failure;
  const fs::file_type type = TypeOf(root, failure);
  if (failure) {
    OnError(root.native(), failure.message());
    return;
  }
  if (type == fs::file_type::directory) {
    // A name joins its directory as operator/ joins them: with one
    // separator, unless the directory's path ends with one.
    Current = root.native();
    RootPrefix = (root / fs::path()).native().size();
    WalkDirectory(0);
    RootPrefix = 0;
  } else if (type == fs::file_type::regular) {
    OnFile(root.native());
  } else {
    OnError(root.native(), "not a regular file");
  }
}

bool FileWalker::EnterDirectory(const FileIdentity& identity) {
  for (const auto& [ancestor, path] : Ancestors) {
    if (ancestor == identity) {
      OnError(Current, "a file system loop: the same directory as " + ShownName(DisplayPath(fs::path(path))));
      return false;
    }
  }
  Ancestors.emplace_back(identity, Current);
  return true;
}

void FileWalker::WalkDirectory(std::size_t depth) {
  // A directory is looked up once, and only when links are followed or the
  // walk keeps to one file system: a plain walk costs no stat a directory.
  if (Options.FollowSymlinks || Options.OneFileSystem) {
    FileIdentity identity;
    std::error_code failure;
    if (!Identify(fs::path(Current), identity, failure)) {
      OnError(Current, failure.message());
      return;
    }
    if (depth == 0) {
      RootDevice = identity.Device;
    } else if (Options.OneFileSystem && identity.Device != RootDevice) {
      ++DirectoriesSkipped;
      return;
    }
    if (Options.FollowSymlinks && !EnterDirectory(identity)) return;
  }
  struct LeaveDirectory {
    FileWalker& Walker;
    ~LeaveDirectory() {
      if (Walker.Options.FollowSymlinks) Walker.Ancestors.pop_back();
    }
  } leave{*this};
  if (Listings.size() <= depth) Listings.resize(depth + 1);
  Listings[depth].Clear();
  std::error_code failure;
  if (!ListDirectory(fs::path(Current), Options.FollowSymlinks, Listings[depth], failure)) {
    OnError(Current, "cannot list the directory: " + failure.message());
    if (Listings[depth].Entries.empty()) return;
  }
  {
    DirectoryListing& listing = Listings[depth];
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [&](const ListedEntry& a, const ListedEntry& b) { return listing.NameOf(a) < listing.NameOf(b); });
  }
  // Below the root the path ends with a name, after which operator/ puts
  // one separator; the root's own join was learnt from operator/.
  const std::size_t directoryEnd = Current.size();
  if (depth > 0 || RootPrefix > directoryEnd) Current.push_back(fs::path::preferred_separator);
  const std::size_t nameStart = Current.size();
  // Entries are read by their place: a deeper level's listing may move the
  // listings while this one is walked.
  for (std::size_t i = 0; i < Listings[depth].Entries.size(); ++i) {
    const DirectoryListing& listing = Listings[depth];
    const ListedEntry& entry = listing.Entries[i];
    if (entry.Type != fs::file_type::directory && entry.Type != fs::file_type::regular && !entry.Failure) {
      continue;  // links not followed, devices, sockets and pipes are no files to hash
    }
    Current.resize(nameStart);
    Current.append(listing.NameOf(entry));
    if ((!NamePatterns.empty() || !PathPatterns.empty()) && Excluded(nameStart)) {
      ++(entry.Type == fs::file_type::directory ? DirectoriesSkipped : FilesSkipped);
      continue;
    }
    if (entry.Failure) {
      OnError(Current, entry.Failure.message());
    } else if (entry.Type == fs::file_type::directory) {
      WalkDirectory(depth + 1);
    } else {
      OnFile(Current);
    }
  }
  Current.resize(directoryEnd);
}

}  // namespace quillon::tool
