// The progress line of a long command: files done, rate and current path,
// redrawn in place on standard error, at most ten times a second. Shown
// only when standard error is a terminal that can redraw a line.
#ifndef QUILLON_TOOL_SUPPORT_PROGRESS_LINE_H_
#define QUILLON_TOOL_SUPPORT_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace quillon::tool {

bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// How a line is redrawn in place: not at all, with the erase-line escape
// sequence, or with carriage returns and spaces alone.
enum class ProgressStyle { None, Escapes, CarriageReturns };

// The style standard error takes: none when it is no terminal or `quiet`.
ProgressStyle StandardErrorProgressStyle(bool quiet);

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` tells the time of each update; tests give one of their own.
  ProgressLine(std::ostream& err, ProgressStyle style, Clock clock = std::chrono::steady_clock::now);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line, unless it was drawn less than a tenth of a second ago
  // (whether or not it was cleared since).
  void Update(std::size_t done, std::size_t total, const std::string& current);
  // The same with the bytes of the files done and of them all, for files
  // whose sizes the walk knows (those of disk images).
  void Update(std::size_t done, std::size_t total, std::uint64_t bytesDone, std::uint64_t bytesTotal,
              const std::string& current);
  // Removes the line, so that other output can follow.
  void Clear();

 private:
  void Erase();

  std::ostream& Err;
  // Draws the line with `counts` (what comes before the path) unless the
  // last draw was too recent.
  void Draw(std::size_t done, const char* counts, const std::string& current);

  ProgressStyle Style;
  Clock Now;
  std::size_t ShownLength = 0;  // what a carriage-return redraw must cover
  bool Shown = false;
  std::chrono::steady_clock::time_point Start;
  std::chrono::steady_clock::time_point LastDrawn;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_PROGRESS_LINE_H_
