#include "tool/support/file_facts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "tool/support/file_walker.h"
#include "tool/support/library.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

FileFacts LearnFile(const fs::path& path) {
  FileFacts facts;
  LibraryString libraryPath;
  ExaminedFile examined;
  if (!ToLibraryPath(path, libraryPath, facts.Error) || !ExamineFile(path, libraryPath, examined, facts.Error)) {
    return facts;
  }
  // The name key takes the low 32 bits; a listing gives the full size.
  std::error_code failure;
  const std::uintmax_t fullSize = fs::file_size(path, failure);
  facts.Size = failure ? examined.Size : fullSize;
  facts.KeyName = NameKeyName(libraryPath);
  facts.Hash = examined.Hash;
  facts.LibraryPath = std::move(libraryPath);
  facts.Readable = true;
  return facts;
}

void LearnFiles(const std::vector<fs::path>& paths, unsigned threads,
                const std::function<void(std::size_t index, const FileFacts& facts)>& onFile) {
  std::vector<FileFacts> facts(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index = next++; index < paths.size(); index = next++) {
      try {
        facts[index] = LearnFile(paths[index]);
      } catch (const std::exception& failure) {
        facts[index].Error = failure.what();
      }
    }
  };
  const unsigned workers = std::min<unsigned>(std::max(1u, threads), static_cast<unsigned>(paths.size()));
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  }
  for (std::size_t index = 0; index < paths.size(); ++index) onFile(index, facts[index]);
}

namespace {

// Files are learnt this many at a time, in the walk's order.
constexpr std::size_t BatchSize = 4096;

}  // namespace

void LearnTree(const std::vector<std::string>& roots, bool followSymlinks, unsigned threads,
               const std::function<void(const std::string& listed, const FileFacts& facts)>& onFile,
               const std::function<void(const std::string& shown, const std::string& reason)>& onWalkError) {
  std::vector<fs::path> batch;
  std::vector<std::string> listed;
  auto flush = [&] {
    LearnFiles(batch, threads, [&](std::size_t index, const FileFacts& facts) { onFile(listed[index], facts); });
    batch.clear();
    listed.clear();
  };
  for (const std::string& root : roots) {
    const fs::path rootPath = PathFromUtf8(root);
    std::error_code failure;
    const bool directory = fs::is_directory(rootPath, failure);
    FileWalker walker(
        WalkOptions{followSymlinks},
        [&](const fs::path& file) {
          batch.push_back(file);
          listed.push_back(directory ? DisplayPath(file.lexically_relative(rootPath)) : root);
          if (batch.size() >= BatchSize) flush();
        },
        [&](const fs::path& path, const std::string& reason) {
          flush();
          onWalkError(DisplayPath(path), reason);
        });
    walker.Walk(rootPath);
  }
  flush();
}

unsigned ThreadCount(unsigned requested) {
  return requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quillon::tool
