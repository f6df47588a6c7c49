// Lists the regular files below a set of paths, in a stable order: each
// path as given, and inside a directory its entries sorted by name, each
// subdirectory walked where it sorts.
#ifndef QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
#define QUILLON_TOOL_SUPPORT_FILE_WALKER_H_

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
  using FileVisitor = std::function<void(const std::filesystem::path&)>;
  // Something below a path that could not be listed or examined.
  using ErrorVisitor = std::function<void(const std::filesystem::path&, const std::string& reason)>;

  FileWalker(WalkOptions options, FileVisitor onFile, ErrorVisitor onError)
      : Options(options), OnFile(std::move(onFile)), OnError(std::move(onError)) {}

  // Walks one path; everything found is handed to the visitors.
  void Walk(const std::filesystem::path& root);

 private:
  void WalkDirectory(const std::filesystem::path& directory);
  // With links followed: false, after reporting it, when `directory` is one
  // of the directories being walked, so that entering it would loop.
  bool EnterDirectory(const std::filesystem::path& directory);

  WalkOptions Options;
  FileVisitor OnFile;
  ErrorVisitor OnError;
  // With links followed, the directories from the root to the one being
  // walked; each is looked up once, on the way in, so loops cost no more
  // than the walk.
  std::vector<std::pair<FileIdentity, std::filesystem::path>> Ancestors;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
