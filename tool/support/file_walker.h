// Lists the regular files below a set of paths, in a stable order: each
// path as given, and inside a directory its entries sorted by name, each
// subdirectory walked where it sorts.
#ifndef QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
#define QUILLON_TOOL_SUPPORT_FILE_WALKER_H_

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace quillon::tool {

struct WalkOptions {
  // Follow symbolic links inside directories. Paths named by the caller are
  // always followed.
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

  WalkOptions Options;
  FileVisitor OnFile;
  ErrorVisitor OnError;
  std::set<std::filesystem::path> Visited;  // directories entered, when links are followed
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_WALKER_H_
