// The progress line of a long command: how far it has come, its rate, the
// time left once the total is known, and the current path, redrawn in place
// on standard error at most ten times a second and never wider than the
// terminal. Shown only when standard error is a terminal that can redraw a
// line.
#ifndef QUILLON_TOOL_SUPPORT_PROGRESS_LINE_H_
#define QUILLON_TOOL_SUPPORT_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace quillon::tool {

bool StandardOutputIsTerminal();

// How a line is redrawn in place: not at all, with the erase-line escape
// sequence, or with carriage returns and spaces alone.
enum class ProgressStyle { None, Escapes, CarriageReturns };

// The style standard error takes: none when it is no terminal or `quiet`.
ProgressStyle StandardErrorProgressStyle(bool quiet);

// How far a command has come: the items done and those found so far; once
// all are found (a walk has ended), Found is the total, and the line gives
// a percentage and the time left. Where the sizes of the items are known
// as they are found (files of disk images), the bytes too, and the time
// left goes by them.
struct ProgressCounts {
  std::uint64_t Done = 0;
  std::uint64_t Found = 0;
  bool AllFound = true;
  std::uint64_t BytesDone = 0, BytesFound = 0;
  const char* Unit = "files";
};

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Columns = std::function<std::size_t()>;

  // `clock` tells the time of each update and `columns` the terminal's
  // width at each draw (0 when it does not say: 80 is assumed); tests give
  // their own.
  ProgressLine(std::ostream& err, ProgressStyle style, Clock clock = std::chrono::steady_clock::now,
               Columns columns = nullptr);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line, unless it was drawn less than a tenth of a second ago
  // (whether or not it was cleared since).
  void Update(const ProgressCounts& counts, std::string_view current);
  // `done` of `total` files, the total known.
  void Update(std::size_t done, std::size_t total, std::string_view current) {
    Update(ProgressCounts{done, total}, current);
  }
  // Removes the line, so that other output can follow.
  void Clear();

  // The text of the line for `counts` after `seconds`, at most `width`
  // columns wide.
  static std::string Text(const ProgressCounts& counts, double seconds, std::string_view current, std::size_t width);

 private:
  void Erase();

  std::ostream& Err;
  ProgressStyle Style;
  Clock Now;
  Columns Width;
  std::size_t ShownLength = 0;  // what a carriage-return redraw must cover
  bool Shown = false;
  std::chrono::steady_clock::time_point Start;
  std::chrono::steady_clock::time_point LastDrawn;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_PROGRESS_LINE_H_
