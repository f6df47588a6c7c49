#include "tool/support/scanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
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
  FileVerdict verdict;
  LibraryString libraryPath;
  if (!ToLibraryPath(path, libraryPath, verdict.Error)) {
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  for (std::size_t i = 0; i < DataBases.size(); ++i) {
    if (const auto match = DataBases[i]->FindContent(libraryPath)) {
      verdict.Kind = Verdict::Content;
      verdict.Tag = match->Tag;
      verdict.Package = match->Package;
      verdict.PackageReadable = match->PackageReadable;
      verdict.DataBase = i;
      return verdict;
    }
  }
  // Not known by content: either it is not listed, or it could not be read.
  std::uint32_t size = 0;
  if (!ProbeFile(path, size, verdict.Error)) {
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  for (std::size_t i = 0; i < DataBases.size(); ++i) {
    if (DataBases[i]->KnowsName(libraryPath, size)) {
      verdict.Kind = Verdict::Name;
      verdict.DataBase = i;
      return verdict;
    }
  }
  verdict.Kind = Verdict::Unknown;
  return verdict;
}

void ParallelScan::Run(const std::vector<ScanItem>& files, unsigned threads, const FileClassifier& classifier,
                       const ResultVisitor& onResult, const ProgressVisitor& onProgress) {
  Run(
      files.size(), threads,
      [&](std::size_t index) {
        if (!files[index].WalkError.empty()) {
          FileVerdict verdict;
          verdict.Kind = Verdict::Unreadable;
          verdict.Error = files[index].WalkError;
          return verdict;
        }
        return classifier.Classify(files[index].Path);
      },
      onResult, onProgress);
}

void ParallelScan::Run(std::size_t count, unsigned threads, const ItemClassifier& classify,
                       const ResultVisitor& onResult, const ProgressVisitor& onProgress) {
  std::vector<std::optional<FileVerdict>> results(count);
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex lock;
  std::condition_variable ready;

  auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      FileVerdict verdict;
      try {
        verdict = classify(index);
      } catch (const std::exception& failure) {
        verdict.Kind = Verdict::Unreadable;
        verdict.Error = failure.what();
      }
      {
        const std::lock_guard<std::mutex> hold(lock);
        results[index] = std::move(verdict);
        ++done;
      }
      ready.notify_one();
    }
  };

  const unsigned workers = std::max(1u, static_cast<unsigned>(std::min<std::size_t>(threads, count)));
  std::vector<std::jthread> pool;  // joined on every way out
  pool.reserve(workers);
  for (unsigned i = 0; i < workers && count != 0; ++i) pool.emplace_back(work);

  try {
    Deliver(count, results, done, lock, ready, onResult, onProgress);
  } catch (...) {
    next = count;  // the workers stop after the file in hand
    throw;
  }
  for (std::jthread& worker : pool) worker.join();
  onProgress(count);
}

void ParallelScan::Deliver(std::size_t count, std::vector<std::optional<FileVerdict>>& results, std::size_t& done,
                           std::mutex& lock, std::condition_variable& ready, const ResultVisitor& onResult,
                           const ProgressVisitor& onProgress) {
  for (std::size_t index = 0; index < count; ++index) {
    FileVerdict verdict;
    {
      std::unique_lock<std::mutex> hold(lock);
      while (!results[index]) {
        const std::size_t doneNow = done;
        hold.unlock();
        onProgress(doneNow);
        hold.lock();
        ready.wait_for(hold, std::chrono::milliseconds(100), [&] { return results[index].has_value(); });
      }
      verdict = std::move(*results[index]);
      results[index].reset();
    }
    onResult(index, verdict);
  }
}

}  // namespace quillon::tool
