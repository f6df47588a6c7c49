// What build and hash learn of each file, on several threads: its size,
// the name its name key takes, its content hash, or why it cannot be read.
#ifndef QUILLON_TOOL_SUPPORT_FILE_FACTS_H_
#define QUILLON_TOOL_SUPPORT_FILE_FACTS_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tool/core/text_encoding.h"
#include "tool/support/progress_line.h"

namespace quillon::tool {

struct FileFacts {
  bool Readable = false;
  std::string Error;          // why the file cannot be read
  std::uint64_t Size = 0;     // the full size; a name key takes its low 32 bits
  LibraryString LibraryPath;  // the path as the library takes it
  std::u16string KeyName;     // the name as the name key takes it
  std::optional<std::uint64_t> Hash;
};

FileFacts LearnFile(const std::filesystem::path& path);

// Learns the facts of every file on up to `threads` threads; `onFile` then
// runs on the calling thread for each, in the order of `paths`, so that
// what it makes does not depend on the number of threads.
void LearnFiles(const std::vector<std::filesystem::path>& paths, unsigned threads,
                const std::function<void(std::size_t index, const FileFacts& facts)>& onFile);

// Walks each root and learns the facts of its files on up to `threads`
// threads while the walk goes on; `onFile` runs on the calling thread in the
// walk's order with the file's path as a listing names it: relative to the
// root for a directory (hashdeep's -l), as given for a file. What the walk
// cannot take goes to `onWalkError`. The progress line, when there is one,
// shows how far it has come, and is cleared before every callback that
// complains (a file that cannot be read, a walk error).
void LearnTree(const std::vector<std::string>& roots, bool followSymlinks, unsigned threads, ProgressLine* progress,
               const std::function<void(const std::string& listed, const FileFacts& facts)>& onFile,
               const std::function<void(const std::string& shown, const std::string& reason)>& onWalkError);

// `requested`, or one thread a core for 0.
unsigned ThreadCount(unsigned requested);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_FACTS_H_
