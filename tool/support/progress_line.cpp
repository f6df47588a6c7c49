#include "tool/support/progress_line.h"

#include <cstdio>
#include <utility>

#include "tool/core/text_format.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace {

// The least time between two draws of the line.
constexpr std::chrono::milliseconds RedrawInterval(100);

}  // namespace

bool StandardErrorIsTerminal() { return IsTerminal(stderr); }
bool StandardOutputIsTerminal() { return IsTerminal(stdout); }

ProgressStyle StandardErrorProgressStyle(bool quiet) {
  if (quiet) return ProgressStyle::None;
  bool carriageReturns = false;
  if (StandardErrorTakesEscapes(carriageReturns)) return ProgressStyle::Escapes;
  return carriageReturns ? ProgressStyle::CarriageReturns : ProgressStyle::None;
}

ProgressLine::ProgressLine(std::ostream& err, ProgressStyle style, Clock clock)
    : Err(err),
      Style(style),
      Now(std::move(clock)),
      Start(Now()),
      LastDrawn(Start - RedrawInterval) {}  // the first update draws

void ProgressLine::Update(std::size_t done, std::size_t total, const std::string& current) {
  if (Style == ProgressStyle::None) return;
  char counts[64];
  std::snprintf(counts, sizeof counts, "%zu/%zu files", done, total);
  Draw(done, counts, current);
}

void ProgressLine::Update(std::size_t done, std::size_t total, std::uint64_t bytesDone, std::uint64_t bytesTotal,
                          const std::string& current) {
  if (Style == ProgressStyle::None) return;
  constexpr double MiB = 1024.0 * 1024.0;
  char counts[96];
  std::snprintf(counts, sizeof counts, "%zu/%zu files, %.1f/%.1f MiB", done, total,
                static_cast<double>(bytesDone) / MiB, static_cast<double>(bytesTotal) / MiB);
  Draw(done, counts, current);
}

void ProgressLine::Draw(std::size_t done, const char* counts, const std::string& current) {
  const auto now = Now();
  if (now - LastDrawn < RedrawInterval) return;
  LastDrawn = now;
  const double seconds = std::chrono::duration<double>(now - Start).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char head[160];
  std::snprintf(head, sizeof head, "%s, %.0f files/s  ", counts, rate);
  std::string path = ShownName(current);
  constexpr std::size_t MaxPath = 60;
  if (path.size() > MaxPath) {
    std::size_t cut = path.size() - MaxPath;
    while (cut < path.size() && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
    path = "..." + path.substr(cut);
  }
  const std::string text = head + path;
  Erase();
  Err << text << std::flush;
  ShownLength = text.size();
  Shown = true;
}

void ProgressLine::Clear() {
  if (!Shown) return;
  Erase();
  Err << std::flush;
  Shown = false;
}

void ProgressLine::Erase() {
  if (Style == ProgressStyle::Escapes) {
    Err << "\r\033[K";
  } else if (ShownLength > 0) {
    Err << '\r' << std::string(ShownLength, ' ') << '\r';
    ShownLength = 0;
  } else {
    Err << '\r';
  }
}

}  // namespace quillon::tool
