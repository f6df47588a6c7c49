// Where extract writes the files of an image: below one directory and never
// outside it, whatever the names inside the image hold, and never over a
// file that is already there.
//
// The path of a file below the directory is the image's path cut at its
// slashes, each part written as ExtractedName gives it, after the
// partition's label ("p2", "@1048576") where the image has partitions. Each
// directory of it is made, or opened, relative to the one above it, without
// following a symbolic link, and the file is made new: a link or a file
// that something else put in its place is an error, not a way out.
#ifndef QUILLON_TOOL_SUPPORT_EXTRACT_TARGET_H_
#define QUILLON_TOOL_SUPPORT_EXTRACT_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tool/support/disk_image.h"

namespace quillon::tool {

// One part of a path inside an image as a name of this system: the tool's
// escaped form of the name (EscapeName: a backslash as \\, control
// characters and bytes outside valid UTF-8 as \n, \t, \r or \xNN), with a
// slash, which no name here can hold, as \x2f; and "." and "..", which
// would name the directory itself or the one above it, as \x2e and
// \x2e\x2e. UnescapeName gives the name back.
std::string ExtractedName(std::string_view name);

// The parts of the path below the directory that `file` is written to, each
// one ExtractedName's: the partition's label where there is one, the
// directories of the image's path (the parts between its slashes, empty
// ones left out) and the file's own name.
std::vector<std::string> ExtractedParts(const ImageFile& file);

// The parts joined with slashes, as rows show the written path.
std::string JoinedParts(const std::vector<std::string>& parts);

// A file being written below the directory: its bytes in order, runs of
// zeros left as holes; complete once Finish returns true. Closed, and
// removed unless finished, when it goes.
class ExtractedFile {
 public:
  ExtractedFile() = default;
  ~ExtractedFile();
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;

  // The next `size` bytes; false, with the reason, when they cannot be
  // written.
  bool Write(const std::uint8_t* bytes, std::size_t size, std::string& error);
  // Ends the file at the bytes written and closes it; false, with the
  // reason, when that fails.
  bool Finish(std::string& error);

 private:
  friend class ExtractTarget;
  void Discard();
  void CloseDirectory();

  int Directory = -1;  // the file's directory, to remove the file from it
  int Fd = -1;
  std::string Name;
  std::uint64_t Written = 0;
};

class ExtractTarget {
 public:
  ExtractTarget() = default;
  ~ExtractTarget();
  ExtractTarget(const ExtractTarget&) = delete;
  ExtractTarget& operator=(const ExtractTarget&) = delete;

  // Why `directory` cannot take an extraction, or empty when it can: it
  // must be absent (its parent there) or an empty directory, so that every
  // file in it once done is one the run wrote.
  static std::string Refusal(const std::filesystem::path& directory);

  // Makes `directory` when it is absent and opens it; false, with the
  // reason, when it is not (or no longer) an empty directory.
  bool Open(const std::filesystem::path& directory, std::string& error);

  // Makes the directories of `parts` but the last, below the directory,
  // and the file `parts.back()` in the last of them, new; false, with the
  // reason, when a part is there already as something else (a file where a
  // directory goes, a symbolic link anywhere), the file exists, or the
  // system refuses.
  bool Create(const std::vector<std::string>& parts, ExtractedFile& file, std::string& error);

 private:
  // The directory `parts` but the last name, opened; -1 with `error` set.
  int DirectoryOf(const std::vector<std::string>& parts, std::string& error);
  void CloseCached();

  int Root = -1;
  // The directory of the last file made, kept open for the next file,
  // which is usually its neighbour in the walk.
  std::vector<std::string> CachedParts;
  int Cached = -1;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_EXTRACT_TARGET_H_
