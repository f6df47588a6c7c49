#include "tool/support/file_walker.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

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

void FileWalker::WalkDirectory(const fs::path& directory) {
  if (Options.FollowSymlinks) {
    std::error_code failure;
    const fs::path canonical = fs::canonical(directory, failure);
    if (!failure && !Visited.insert(canonical).second) return;  // a link back into the walk
  }
  std::vector<fs::directory_entry> entries;
  std::error_code failure;
  fs::directory_iterator it(directory, failure);
  for (; !failure && it != fs::directory_iterator(); it.increment(failure)) entries.push_back(*it);
  if (failure) {
    OnError(directory, "cannot list the directory: " + failure.message());
    if (entries.empty()) return;
  }
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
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
