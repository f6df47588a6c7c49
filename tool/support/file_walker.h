// Lists the regular files below a set of paths, in a stable order: each
// path as given, and inside a directory its entries sorted by name, each
// subdirectory walked where it sorts.
#ifndef QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
#define QUILLON_TOOL_SUPPORT_FILE_WALKER_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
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
};

class FileWalker {
 public:
  // A path as the system names it; a visitor that takes a
  // std::filesystem::path gets one made from it.
  using PathString = std::filesystem::path::string_type;
  using FileVisitor = std::function<void(const PathString& file)>;
  // Something below a path that could not be listed or examined.
  using ErrorVisitor = std::function<void(const PathString& path, const std::string& reason)>;

  FileWalker(WalkOptions options, FileVisitor onFile, ErrorVisitor onError)
      : Options(options), OnFile(std::move(onFile)), OnError(std::move(onError)) {}

  // Walks one path; everything found is handed to the visitors.
  void Walk(const std::filesystem::path& root);

  // While a visitor runs: where the part of its path below the root walked
  // starts (the path relative to the root, as lexically_relative gives it),
  // or 0 when the path is the root itself.
  std::size_t BelowRoot() const { return RootPrefix; }

 private:
  // Walks the directory whose path is Current, at `depth` below the root.
  void WalkDirectory(std::size_t depth);
  // With links followed: false, after reporting it, when Current is one of
  // the directories being walked, so that entering it would loop.
  bool EnterDirectory();

  WalkOptions Options;
  FileVisitor OnFile;
  ErrorVisitor OnError;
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
