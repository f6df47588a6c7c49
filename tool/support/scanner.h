// Classifies files against one or more open databases, on several threads,
// delivering the results in the order of the input.
#ifndef QUILLON_TOOL_SUPPORT_SCANNER_H_
#define QUILLON_TOOL_SUPPORT_SCANNER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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
// it, in the order given, is the one reported. `name` is the file's path or
// name as the name key takes it; `examined` what one open of it told. Safe
// to call from several threads at once.
FileVerdict ClassifyExamined(const std::vector<std::unique_ptr<OpenDataBase>>& dataBases, const LibraryString& name,
                             const ExaminedFile& examined);

// ClassifyExamined on a file on disk, examined by the library's reader.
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
  // Called on the calling thread before it waits for a result and after
  // every ProgressInterval results, with the number of files done so far.
  using ProgressVisitor = std::function<void(std::size_t done)>;
  static constexpr std::size_t ProgressInterval = 256;
  // Classifies item `index`; called on several threads at once.
  using ItemClassifier = std::function<FileVerdict(std::size_t index)>;

  // Classifies every file on `threads` threads, the calling thread one of
  // them; `onResult` runs on the calling thread, once for each item, in the
  // order of `items`. An item the walk could not take is unreadable, with
  // the walk's reason.
  static void Run(const std::vector<ScanItem>& items, unsigned threads, const FileClassifier& classifier,
                  const ResultVisitor& onResult, const ProgressVisitor& onProgress);
  // The same for `count` items of any kind, each classified by `classify`;
  // one that throws is unreadable, with the reason.
  static void Run(std::size_t count, unsigned threads, const ItemClassifier& classify, const ResultVisitor& onResult,
                  const ProgressVisitor& onProgress);

 private:
  // One result on its way to the calling thread: whoever classified it
  // stores the verdict, then sets Ready, and wakes the calling thread only
  // when it waits (Work::Waiting), so that a result that is ready in time
  // costs no system call. (Not std::atomic::wait: where the standard library
  // has no futex, as on Windows with GCC 12, its notify can be lost.)
  struct Slot {
    std::optional<FileVerdict> Verdict;
    std::atomic<bool> Ready{false};
  };

  // The work shared by the threads: how to classify an item, a slot for
  // each, the next one to take, and how many are done.
  struct Work {
    const ItemClassifier& Classify;
    std::vector<Slot> Slots;
    std::atomic<std::size_t> Next{0};
    std::atomic<std::size_t> Done{0};
    // Set by the calling thread, under Lock, while it waits on Wake for a
    // slot to become ready.
    std::atomic<bool> Waiting{false};
    std::mutex Lock{};
    std::condition_variable Wake{};

    // Takes the next item and classifies it; false when none is left.
    bool ClassifyNext();
    // Blocks until `slot` is ready.
    void WaitFor(const Slot& slot);
  };

  // Hands each result on as soon as it and all before it are done; while
  // the next is not, classifies items itself, and waits only when none is
  // left to take.
  static void Deliver(Work& work, const ResultVisitor& onResult, const ProgressVisitor& onProgress);
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_SCANNER_H_
