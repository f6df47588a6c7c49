/*
 * Collects size, name key, content hash and, on request, digests for single files, lists of files
 * and whole trees. ExamineFiles and ExamineTree feed an OrderedMap, whose workers call
 * ExamineFileFacts and whose results go on to the caller's callbacks. A file that cannot be
 * examined does not end the run: its facts arrive with Error set. In a tree, walk errors take the
 * same way through the map as files and are split off only when results are handed over.
 */
#include "tool/support/file_facts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "tool/support/library.h"
#include "tool/support/ordered_map.h"
#include "tool/support/platform.h"
#include "tool/support/walk_source.h"

namespace quillon::tool {

namespace fs = std::filesystem;

// An algorithm without a field here, such as Crc64, is passed over, and of two values for one
// algorithm the later stays.
FileDigests ListedDigests(const std::vector<std::pair<DigestAlgorithm, DigestValue>>& values) {
  FileDigests digests;
  for (const auto& named : values) {
    const DigestValue& value = named.second;
    const auto copy = [&value](auto& digest) {
      digest.emplace();
      // The count is the digest's own length, so bytes of the value beyond it are not copied;
      // emplace has to come first to give it that length.
      std::copy_n(value.Bytes.begin(), digest->size(), digest->begin());
    };
    if (named.first == DigestAlgorithm::Sha256) copy(digests.Sha256);
    if (named.first == DigestAlgorithm::Sha1) copy(digests.Sha1);
    if (named.first == DigestAlgorithm::Md5) copy(digests.Md5);
  }
  return digests;
}

FileFacts ExamineFileFacts(const fs::path& path) {
  FileFacts facts;
  LibraryString libraryPath;
  ExaminedFile examined;
  // The steps stop at the first failure, which leaves its reason in facts.Error; Readable is set
  // only at the very end.
  if (!ToLibraryPath(path, libraryPath, facts.Error) || !ExamineFile(path, libraryPath, examined, facts.Error)) {
    return facts;
  }
  // The name key takes the low 32 bits; a listing gives the full size,
  // from the same open as the hash, so that the two always describe one file.
  facts.Size = examined.FullSize;
  facts.KeyName = NameKeyName(libraryPath);
  facts.Hash = examined.Hash;
  // Moved only now, since NameKeyName above still had to read it.
  facts.LibraryPath = std::move(libraryPath);
  facts.Readable = true;
  return facts;
}

FileFacts ExamineFileFacts(const fs::path& path, FileDigester& digester) {
  FileFacts facts;
  LibraryString libraryPath;
  DigestedFile digested;
  if (!ToLibraryPath(path, libraryPath, facts.Error) || !digester.Examine(path, digested, facts.Error)) return facts;
  facts.Size = digested.Size;
  facts.KeyName = NameKeyName(libraryPath);
  facts.Hash = digested.Hash;
  facts.Digests = std::move(digested.Digests);
  facts.LibraryPath = std::move(libraryPath);
  facts.Readable = true;
  return facts;
}

void ExamineFiles(const std::vector<fs::path>& paths, unsigned threads,
                  const std::function<void(std::size_t index, const FileFacts& facts)>& onFile) {
  // The files of the list are the map's items, by their place in it.
  constexpr std::size_t ListWindow = 4096;
  OrderedMap<std::size_t, FileFacts> map(threads, ListWindow);
  map.Start([&](const auto& feed) {
    // The work is in the condition: feed takes the index, and once it returns false no more are
    // offered.
    for (std::size_t index = 0; index < paths.size() && feed(index); ++index) {
    }
  });
  map.Run(
      [&](const std::size_t& index, unsigned) {
        FileFacts facts;
        try {
          facts = ExamineFileFacts(paths[index]);
        } catch (const std::exception& failure) {
          // Caught for each file, so that an exception becomes that file's error and the rest of
          // the list goes on.
          facts.Error = failure.what();
        }
        return facts;
      },
      [&](std::size_t& index, FileFacts& facts) { onFile(index, facts); }, [](const MapProgress&) {});
}

namespace {

// Files on their way from the walk to the caller at most.
constexpr std::size_t TreeWindow = 4096;

}  // namespace

std::uint64_t ExamineTree(const std::vector<std::string>& roots, const WalkOptions& walk, unsigned threads,
                          ProgressLine* progress,
                          const std::function<void(const std::string& listed, const FileFacts& facts)>& onFile,
                          const std::function<void(const std::string& shown, const std::string& reason)>& onWalkError) {
  return ExamineTree(roots, walk, threads, progress, TreeExamination{}, onFile, onWalkError);
}

std::uint64_t ExamineTree(const std::vector<std::string>& roots, const WalkOptions& walk, unsigned threads,
                          ProgressLine* progress, const TreeExamination& how,
                          const std::function<void(const std::string& listed, const FileFacts& facts)>& onFile,
                          const std::function<void(const std::string& shown, const std::string& reason)>& onWalkError) {
  OrderedMap<WalkEntry, FileFacts> map(threads, TreeWindow);
  WalkRequest request;
  request.Paths = roots;
  request.Walk = walk;
  // Goes with the choice in the result callback below: with NamesAsGiven the name shown comes from
  // entry.Path, otherwise from entry.Listed.
  request.Listed = !how.NamesAsGiven;
  // Read once the map has run: the walk is done by then.
  std::uint64_t skipped = 0;
  map.Start([&](const auto& feed) { skipped = WalkSources(request, feed).Directories; });
  // With digests, a digester a thread, its engines and buffer kept from
  // file to file; the content hash is taken on the same open.
  const bool digests = std::any_of(how.Digests.begin(), how.Digests.end(),
                                   [](DigestAlgorithm algorithm) { return algorithm != DigestAlgorithm::Crc64; });
  // Crc64 is put in once and skipped in the loop, so Sha256 and Crc64 asked for together give
  // Crc64, Sha256, and facts.Hash can be filled in either case.
  std::vector<DigestAlgorithm> chosen{DigestAlgorithm::Crc64};
  for (const DigestAlgorithm algorithm : how.Digests) {
    if (algorithm != DigestAlgorithm::Crc64) chosen.push_back(algorithm);
  }
  std::vector<FileDigester> digesters;
  if (digests) {
    // One for each thread number the map can pass, all made before Run, so that a worker uses its
    // own element and the vector does not change under it.
    digesters.reserve(map.ThreadCount());
    for (unsigned i = 0; i < map.ThreadCount(); ++i) digesters.emplace_back(chosen);
  }
  std::uint64_t done = 0;
  std::string current;
  map.Run(
      [&](const WalkEntry& entry, unsigned thread) {
        FileFacts facts;
        // An entry that is no file has nothing to examine; it passes with empty facts and is
        // reported from its Reason below.
        if (entry.What != WalkEntry::Kind::File) return facts;
        try {
          facts = digests ? ExamineFileFacts(entry.Path, digesters[thread]) : ExamineFileFacts(entry.Path);
        } catch (const std::exception& failure) {
          facts = FileFacts{};
          facts.Error = failure.what();
        }
        return facts;
      },
      [&](WalkEntry& entry, FileFacts& facts) {
        // Counts walk errors as well as files, so that it keeps step with the map's own count of
        // entries.
        ++done;
        const bool complains = entry.What != WalkEntry::Kind::File || !facts.Readable;
        // The progress line is taken away before a complaint is reported, so that the two do not
        // mix on a terminal.
        if (progress != nullptr && complains) progress->Clear();
        if (entry.What == WalkEntry::Kind::File) {
          onFile(how.NamesAsGiven ? DisplayPath(entry.Path) : entry.Listed, facts);
        } else {
          onWalkError(entry.Shown(), entry.Reason);
        }
        current = entry.Shown();
      },
      [&](const MapProgress& state) {
        // Comes before the return, so results written so far appear even when no progress line is
        // wanted.
        std::cout.flush();
        if (progress == nullptr || (state.AllProduced && state.Done == state.Produced)) return;
        // The second number adds the entries produced but not yet done: with 10 handed over, Done
        // at 10 and Produced at 25 it is 25. It can still grow until AllProduced is true.
        progress->Update({done, done + (state.Produced - state.Done), state.AllProduced}, current);
      });
  if (progress != nullptr) progress->Clear();
  return skipped;
}

unsigned ThreadCount(unsigned requested) {
  // A request of 0 means as many as the machine runs at once; hardware_concurrency may itself
  // return 0 when it cannot tell, hence the minimum of 1.
  return requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quillon::tool
