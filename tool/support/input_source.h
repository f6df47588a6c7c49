// Where a command's inputs come from, every one read by one rule. A regular
// file can be read again from its start; anything else (standard input "-",
// a pipe, a FIFO, /dev/stdin, a process substitution, a device) gives its
// bytes once and is never opened a second time: it is streamed once, or,
// for a reader that goes over it more than once, copied to a temporary file
// as it is read the first time. Every list is read line by line within a
// limit, so that no input costs more memory than its longest line allows.
// Standard input is read at most once a command, and a closed one is an
// error wherever a command needs it.
#ifndef QUILLON_TOOL_SUPPORT_INPUT_SOURCE_H_
#define QUILLON_TOOL_SUPPORT_INPUT_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tool/support/platform.h"

namespace quillon::tool {

// Longer lines of a list of names (--files-from) or of a checksum listing
// (HASH  PATH) are refused: the longest name a system takes fits, escaped
// (Windows takes 32,767 UTF-16 units, at most 98,301 bytes of UTF-8).
constexpr std::size_t MaxNameLineBytes = std::size_t{1} << 17;

// How messages name an input: "standard input" for "-", otherwise the name
// as ShownName shows it.
std::string ShownInput(const std::string& pathOrDash);

// The inputs of one command that are standard input ("-"), each noted with
// what it is for. Standard input gives its bytes once, so that a second
// reader would find nothing: a second use is refused before anything is
// read, as is any use of a closed standard input.
class StandardInputUses {
 public:
  // Notes `pathOrDash` when it is "-", as `what` ("a file", "the listing").
  void Add(const std::string& pathOrDash, std::string what);
  // False, with the reason, when standard input is used twice, or used and
  // closed.
  bool Check(std::string& error) const;

 private:
  std::vector<std::string> Uses;
};

// Text read line by line from a file, a pipe or standard input ("-"), each
// line ending with `lineEnd` (LF, or NUL for lists that -0 or -z make). A
// line longer than the limit and a read error are failures with a reason,
// never a shorter input.
class LineReader {
 public:
  explicit LineReader(std::size_t maxLineBytes, char lineEnd = '\n') : MaxLineBytes(maxLineBytes), LineEnd(lineEnd) {}

  // Opens `pathOrDash`; anything but a directory is taken, and a FIFO is
  // waited for until its writer comes, as reading one must. False, with the
  // reason, when it cannot be opened or is a closed standard input.
  bool Open(const std::string& pathOrDash, std::string& error);
  bool OpenPath(const std::filesystem::path& path, std::string& error);

  enum class Next { Line, End, Failure };
  // The next line without its end (a CR before an LF stays); `error` is
  // set on Failure. The last line of the input may lack its end.
  Next ReadLine(std::string& line, std::string& error);
  // The number of the line ReadLine gave last, from 1.
  std::size_t LinesRead() const { return LineNumber; }

  // Whether Restart can read the input again: a regular file opened by
  // name, which is read by position and never opened twice.
  bool CanRestart() const { return ByPosition; }
  // Reads from the start again, from line 1.
  void Restart();

 private:
  void Reset();
  bool Fill(std::string& error);

  std::size_t MaxLineBytes;
  char LineEnd;
  InputFile File;
  bool ByPosition = false;
  std::uint64_t Position = 0;  // where the next read starts, when ByPosition
  std::vector<char> Buffer = std::vector<char>(std::size_t{1} << 16);
  std::size_t Start = 0, End = 0;
  bool Ended = false;
  std::size_t LineNumber = 0;
};

// A list read line by line from its start, in as many passes as its reader
// needs. A regular file is read again by position; anything else is read
// once, by the first pass, which keeps its lines in a temporary file (see
// TemporaryFile) for the passes after it. Every pass but the last must be
// read to its end.
class LinePasses {
 public:
  LinePasses(std::string pathOrDash, std::size_t maxLineBytes, unsigned passes)
      : Name(std::move(pathOrDash)), Reader(maxLineBytes), Passes(passes) {}

  // Starts the next pass; false, with the reason, when the input cannot be
  // read (or copied).
  bool Begin(std::string& error);
  // As LineReader::ReadLine.
  LineReader::Next ReadLine(std::string& line, std::string& error);
  std::size_t LinesRead() const { return Reader.LinesRead(); }

 private:
  bool KeepPending(std::string& error);

  std::string Name;
  LineReader Reader;
  unsigned Passes;
  unsigned Begun = 0;
  bool Copying = false;  // the first pass, keeping what it reads
  bool Copied = false;   // the copy holds every line
  TemporaryFile Copy;
  std::string Pending;  // lines for the copy, written a piece at a time
};

// Standard input copied to a temporary file, so that the library can take
// it by path; the file is gone with the object, or with the process however
// it ends (see TemporaryFile).
class SpooledInput {
 public:
  // Copies all of standard input; false with the reason when it cannot.
  bool Spool(std::string& error);
  const std::filesystem::path& Path() const { return Copy.Path(); }

 private:
  TemporaryFile Copy;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_INPUT_SOURCE_H_
