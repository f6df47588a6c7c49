/*
 * Draws one status line that overwrites itself, and tells whether the standard streams are
 * terminals. Drawn and LastDrawn limit how often Update draws, while Shown records whether there
 * is a line on the screen for Clear to erase.
 */
#include "tool/progress_line.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tool/row_writer.h"

namespace quillon::tool {

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

bool StandardOutputIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled)
    : Err(err), Enabled(enabled), Start(std::chrono::steady_clock::now()) {}

void ProgressLine::Update(std::size_t done, std::size_t total, const std::string& current) {
  if (!Enabled) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later ones within 100 ms of the last drawing are dropped, so the
  // final count may never appear. Clear does not reset this limit.
  if (Drawn && now - LastDrawn < std::chrono::milliseconds(100)) return;
  LastDrawn = now;
  Drawn = true;
  const double seconds = std::chrono::duration<double>(now - Start).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char head[96];
  std::snprintf(head, sizeof head, "%zu/%zu files, %.0f files/s  ", done, total, rate);
  std::string path = EscapeForText(current);
  constexpr std::size_t MaxPath = 60;
  if (path.size() > MaxPath) {
    // A path of 75 bytes is cut at byte 15 to keep its end; the loop can only move the cut
    // forward, so at most 60 bytes remain.
    std::size_t cut = path.size() - MaxPath;
    while (cut < path.size() && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
    path = "..." + path.substr(cut);
  }
  // Returns to the first column and erases the rest, so a shorter line leaves nothing of a longer
  // one; with no newline, it needs the flush to appear.
  Err << "\r\033[K" << head << path << std::flush;
  Shown = true;
}

void ProgressLine::Clear() {
  if (!Shown) return;
  Err << "\r\033[K" << std::flush;
  Shown = false;
}

}  // namespace quillon::tool
