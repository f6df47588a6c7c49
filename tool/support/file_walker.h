// Lists the regular files below a set of paths, in a stable order: each
// path as given, and inside a directory its entries sorted by name, each
// subdirectory walked where it sorts.
#ifndef QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
#define QUILLON_TOOL_SUPPORT_FILE_WALKER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tool/support/platform.h"

namespace quillon::tool {

struct WalkOptions {
  // Follow symbolic links inside directories, as find -L does: a directory
  // reached directly and through a link is walked under both paths, and a
  // link to a directory on the way from the root (a loop) is reported once
  // and not entered. Paths named by the caller are always followed.
  bool FollowSymlinks = false;
  // Enter no directory on another file system than its root's, as find
  // -xdev does: the directory is skipped, not reported.
  bool OneFileSystem = false;
  // Shell patterns (see GlobMatches) of what is not taken below a root: one
  // without '/' on an entry's name, one with '/' on its whole path as the
  // walk names it (with '/' between names on every system). An excluded
  // directory is not entered, an excluded file not handed on; the paths
  // named by the caller are always taken.
  std::vector<std::string> Excludes;
};

class FileWalker {
 public:
  // A path as the system names it; a visitor that takes a
  // std::filesystem::path gets one made from it.
  using PathString = std::filesystem::path::string_type;
  using FileVisitor = std::function<void(const PathString& file)>;
  // Something below a path that could not be listed or examined.
  using ErrorVisitor = std::function<void(const PathString& path, const std::string& reason)>;

  // How a directory's identity is learnt: IdentityOf, unless a test gives
  // a walk devices of its own.
  using IdentityLookup =
      std::function<bool(const std::filesystem::path& path, FileIdentity& identity, std::error_code& failure)>;

  FileWalker(WalkOptions options, FileVisitor onFile, ErrorVisitor onError);

  void LookUpIdentitiesWith(IdentityLookup lookup) { Identify = std::move(lookup); }

  // Walks one path; everything found is handed to the visitors.
  void Walk(const std::filesystem::path& root);

  // While a visitor runs: where the part of its path below the root walked
  // starts (the path relative to the root, as lexically_relative gives it),
  // or 0 when the path is the root itself.
  std::size_t BelowRoot() const { return RootPrefix; }

  // The directories not entered, over every walk so far: on another file
  // system with OneFileSystem, or excluded. And the files excluded.
  std::uint64_t SkippedDirectories() const { return DirectoriesSkipped; }
  std::uint64_t SkippedFiles() const { return FilesSkipped; }

 private:
  // Walks the directory whose path is Current, at `depth` below the root.
  void WalkDirectory(std::size_t depth);
  // With links followed: false, after reporting it, when Current is one of
  // the directories being walked, so that entering it would loop.
  bool EnterDirectory(const FileIdentity& identity);
  // Whether the entry whose name starts at `nameStart` of Current is
  // excluded.
  bool Excluded(std::size_t nameStart);

  WalkOptions Options;
  FileVisitor OnFile;
  ErrorVisitor OnError;
  IdentityLookup Identify;
  // The excludes of Options, split by what they match.
  std::vector<std::string> NamePatterns;
  std::vector<std::string> PathPatterns;
  // Where a path that is not text of bytes is made so, for matching.
  std::string MatchBuffer;
  std::uint64_t RootDevice = 0;
  std::uint64_t DirectoriesSkipped = 0;
  std::uint64_t FilesSkipped = 0;
  // The path being visited: the root's, extended by one name a level on the
  // way down and cut back on the way up, so that no path is built twice.
  PathString Current;
  std::size_t RootPrefix = 0;
  // A listing for each level being walked, kept for the walk's next
  // directory at that level.
  std::vector<DirectoryListing> Listings;
  // With links followed, the directories from the root to the one being
  // walked; each is looked up once, on the way in, so loops cost no more
  // than the walk.
  std::vector<std::pair<FileIdentity, PathString>> Ancestors;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
