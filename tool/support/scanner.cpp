#include "tool/support/scanner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

namespace quillon::tool {

namespace fs = std::filesystem;

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Content: return "content";
    case Verdict::Name: return "name";
    case Verdict::Unknown: return "unknown";
    case Verdict::Unreadable: return "error";
  }
  return "error";
}

FileVerdict FileClassifier::Classify(const fs::path& path) const {
  // The hash and the size come from one open of the file, so that a file
  // that could not be read is never taken for one that is not listed.
  FileVerdict verdict;
  LibraryString libraryPath;
  ExaminedFile examined;
  if (!ToLibraryPath(path, libraryPath, verdict.Error) || !ExamineFile(path, libraryPath, examined, verdict.Error)) {
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  if (examined.Hash) {
    for (std::size_t i = 0; i < DataBases.size(); ++i) {
      if (const auto match = DataBases[i]->FindHash(*examined.Hash)) {
        verdict.Kind = Verdict::Content;
        verdict.Tag = match->Tag;
        verdict.Package = match->Package;
        verdict.PackageReadable = match->PackageReadable;
        verdict.DataBase = i;
        return verdict;
      }
    }
  }
  for (std::size_t i = 0; i < DataBases.size(); ++i) {
    if (DataBases[i]->KnowsName(libraryPath, examined.Size)) {
      verdict.Kind = Verdict::Name;
      verdict.DataBase = i;
      return verdict;
    }
  }
  verdict.Kind = Verdict::Unknown;
  return verdict;
}

bool ParallelScan::Work::ClassifyNext() {
  const std::size_t index = Next.fetch_add(1, std::memory_order_relaxed);
  if (index >= Items.size()) return false;
  FileVerdict verdict;
  try {
    if (Items[index].WalkError.empty()) {
      verdict = Classifier.Classify(Items[index].Path);
    } else {
      verdict.Kind = Verdict::Unreadable;
      verdict.Error = Items[index].WalkError;
    }
  } catch (const std::exception& failure) {
    verdict.Kind = Verdict::Unreadable;
    verdict.Error = failure.what();
  }
  Slot& slot = Slots[index];
  slot.Verdict = std::move(verdict);
  // Ready and Waiting are sequentially consistent, so that either this
  // thread sees the calling thread waiting or that thread sees Ready.
  slot.Ready.store(true);
  if (Waiting.load()) {
    const std::lock_guard hold(Lock);
    Wake.notify_one();
  }
  Done.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void ParallelScan::Work::WaitFor(const Slot& slot) {
  std::unique_lock hold(Lock);
  Waiting.store(true);
  Wake.wait(hold, [&slot] { return slot.Ready.load(); });
  Waiting.store(false);
}

void ParallelScan::Run(const std::vector<ScanItem>& files, unsigned threads, const FileClassifier& classifier,
                       const ResultVisitor& onResult, const ProgressVisitor& onProgress) {
  Work work{files, classifier, std::vector<Slot>(files.size())};

  // The calling thread is one of the threads.
  const unsigned workers = std::min<unsigned>(std::max(1u, threads) - 1, static_cast<unsigned>(files.size()));
  std::vector<std::jthread> pool;  // joined on every way out
  pool.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    pool.emplace_back([&work] {
      while (work.ClassifyNext()) {
      }
    });
  }

  try {
    Deliver(work, onResult, onProgress);
  } catch (...) {
    work.Next = files.size();  // the workers stop after the file in hand
    throw;
  }
  for (std::jthread& worker : pool) worker.join();
  onProgress(files.size());
}

void ParallelScan::Deliver(Work& work, const ResultVisitor& onResult, const ProgressVisitor& onProgress) {
  for (std::size_t index = 0; index < work.Slots.size(); ++index) {
    Slot& slot = work.Slots[index];
    while (!slot.Ready.load(std::memory_order_acquire)) {
      if (work.ClassifyNext()) continue;
      onProgress(work.Done.load(std::memory_order_relaxed));
      work.WaitFor(slot);
    }
    const FileVerdict verdict = std::move(*slot.Verdict);
    slot.Verdict.reset();
    onResult(index, verdict);
    if ((index + 1) % ProgressInterval == 0) onProgress(work.Done.load(std::memory_order_relaxed));
  }
}

}  // namespace quillon::tool
