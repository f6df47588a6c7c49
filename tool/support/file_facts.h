// What build and hash find when they examine each file, on several threads: its size,
// the name its name key takes, its content hash, or why it cannot be read.
#ifndef QUILLON_TOOL_SUPPORT_FILE_FACTS_H_
#define QUILLON_TOOL_SUPPORT_FILE_FACTS_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool/core/listing.h"
#include "tool/core/text_encoding.h"
#include "tool/support/digest.h"
#include "tool/support/file_walker.h"
#include "tool/support/progress_line.h"

namespace quillon::tool {

class FileDigester;

struct FileFacts {
  bool Readable = false;
  std::string Error;          // why the file cannot be read
  std::uint64_t Size = 0;     // the full size; a name key takes its low 32 bits
  LibraryString LibraryPath;  // the path as the library takes it
  std::u16string KeyName;     // the name as the name key takes it
  std::optional<std::uint64_t> Hash;
  // The digests of the whole file chosen, in the order chosen (see
  // TreeExamination), from the same open and read as the hash.
  std::vector<std::pair<DigestAlgorithm, DigestValue>> Digests;
};

// The whole-file digests of a file as a listing and an audit hold them.
FileDigests ListedDigests(const std::vector<std::pair<DigestAlgorithm, DigestValue>>& values);

FileFacts ExamineFileFacts(const std::filesystem::path& path);
// The same, with the digests `digester` was made for, on the one open and
// read of the file that also gives its content hash.
FileFacts ExamineFileFacts(const std::filesystem::path& path, FileDigester& digester);

// Examines every file on up to `threads` threads; `onFile` then
// runs on the calling thread for each, in the order of `paths`, so that
// what it makes does not depend on the number of threads.
void ExamineFiles(const std::vector<std::filesystem::path>& paths, unsigned threads,
                  const std::function<void(std::size_t index, const FileFacts& facts)>& onFile);

// What ExamineTree takes beyond the content hash, and how it names files.
struct TreeExamination {
  // Digests of the whole file (crc64 among them is the content hash, which
  // every file is given anyway).
  std::vector<DigestAlgorithm> Digests;
  // Each file's path as the walk reached it from the root as given
  // ("etc/passwd" below "etc", "./a" below "."), as sha256sum and hashdeep
  // -l name them; otherwise relative to the root for a directory, as given
  // for a file.
  bool NamesAsGiven = false;
};

// Walks each root and examines its files on up to `threads`
// threads while the walk goes on; `onFile` runs on the calling thread in the
// walk's order with the file's path as `how` names it. What the walk
// cannot take goes to `onWalkError`. The progress line, when there is one,
// shows how far it has come, and is cleared before every callback that
// complains (a file that cannot be read, a walk error). The number of
// directories the walk did not enter (see WalkOptions).
std::uint64_t ExamineTree(const std::vector<std::string>& roots, const WalkOptions& walk, unsigned threads,
                          ProgressLine* progress, const TreeExamination& how,
                          const std::function<void(const std::string& listed, const FileFacts& facts)>& onFile,
                          const std::function<void(const std::string& shown, const std::string& reason)>& onWalkError);
// Without digests, names relative to each directory root.
std::uint64_t ExamineTree(const std::vector<std::string>& roots, const WalkOptions& walk, unsigned threads,
                          ProgressLine* progress,
                          const std::function<void(const std::string& listed, const FileFacts& facts)>& onFile,
                          const std::function<void(const std::string& shown, const std::string& reason)>& onWalkError);

// `requested`, or one thread a core for 0.
unsigned ThreadCount(unsigned requested);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_FACTS_H_
