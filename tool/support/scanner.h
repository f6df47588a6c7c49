// Classifies files against one or more open databases, on several threads,
// delivering the results in the order of the input.
#ifndef QUILLON_TOOL_SUPPORT_SCANNER_H_
#define QUILLON_TOOL_SUPPORT_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tool/support/library.h"

namespace quillon::tool {

enum class Verdict { Content, Name, Unknown, Unreadable };

const char* VerdictName(Verdict verdict);

struct FileVerdict {
  Verdict Kind = Verdict::Unknown;
  std::uint32_t Tag = 0;
  std::string Package;
  bool PackageReadable = true;
  std::size_t DataBase = 0;  // which database knows the file
  std::string Error;         // why an unreadable file could not be read
};

// A file is known by content when any database lists its content hash, else
// by name when any lists its name and size; the first database that knows
// it, in the order given, is the one reported.
class FileClassifier {
 public:
  explicit FileClassifier(const std::vector<std::unique_ptr<OpenDataBase>>& dataBases) : DataBases(dataBases) {}
  // Safe to call from several threads at once.
  FileVerdict Classify(const std::filesystem::path& path) const;

 private:
  const std::vector<std::unique_ptr<OpenDataBase>>& DataBases;
};

// One entry of a walk: a file to classify, or a path the walk could not
// take (a directory that cannot be listed, a missing path), with the reason.
struct ScanItem {
  std::filesystem::path Path;
  std::string WalkError;  // empty for a file to classify
};

class ParallelScan {
 public:
  using ResultVisitor = std::function<void(std::size_t index, const FileVerdict& verdict)>;
  // Called on the calling thread while it waits, with the number of files
  // done so far.
  using ProgressVisitor = std::function<void(std::size_t done)>;
  // Classifies item `index`; called on the workers, several at once.
  using ItemClassifier = std::function<FileVerdict(std::size_t index)>;

  // Classifies every file on `threads` workers; `onResult` runs on the
  // calling thread, once for each item, in the order of `items`. An item
  // the walk could not take is unreadable, with the walk's reason.
  static void Run(const std::vector<ScanItem>& items, unsigned threads,
                  const FileClassifier& classifier, const ResultVisitor& onResult,
                  const ProgressVisitor& onProgress);
  // The same for `count` items of any kind, each classified by `classify`;
  // one that throws is unreadable, with the reason.
  static void Run(std::size_t count, unsigned threads, const ItemClassifier& classify,
                  const ResultVisitor& onResult, const ProgressVisitor& onProgress);

 private:
  // Hands each result on as soon as it and all before it are done.
  static void Deliver(std::size_t count, std::vector<std::optional<FileVerdict>>& results, std::size_t& done,
                      std::mutex& lock, std::condition_variable& ready, const ResultVisitor& onResult,
                      const ProgressVisitor& onProgress);
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_SCANNER_H_
