// Text read a line at a time from a file or from standard input ("-"),
// holding one line at most, so that a listing of any length takes the same
// memory.
#ifndef QUILLON_TOOL_SUPPORT_LINE_READER_H_
#define QUILLON_TOOL_SUPPORT_LINE_READER_H_

#include <cstddef>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace quillon::tool {

// Longer lines are refused: no path, escaped or not, comes near it.
constexpr std::size_t MaxLineBytes = 1 << 16;

class LineReader {
 public:
  // Opens `pathOrDash`; on failure says why.
  bool Open(const std::string& pathOrDash, std::string& error);

  // The next line without its line end: false at the end of the text, or
  // with `error` set when the line is too long or the text cannot be read.
  bool Next(std::string& line, std::string& error);
  // The number of the line Next gave last, from 1.
  std::size_t LineNumber() const { return Line; }
  // The name for messages: the path, or "standard input".
  const std::string& Name() const { return Shown; }

 private:
  bool Fill(std::string& error);

  std::ifstream File;
  std::istream* In = nullptr;
  std::string Shown;
  std::vector<char> Buffer;
  std::size_t Start = 0, End = 0;
  std::size_t Line = 0;
  bool Ended = false;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_LINE_READER_H_
