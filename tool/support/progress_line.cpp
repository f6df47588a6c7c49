/*
 * Builds a one-line progress report and redraws it in place on a stream. Update passes a time
 * gate, asks for the terminal's width, has Text compose the line from the counts and the elapsed
 * time, then erases the old line and writes the new one. Text keeps no state, so the layout can be
 * checked without a stream or a clock. Shown and ShownLength carry what is on screen from one draw
 * to the next Erase or Clear.
 */
#include "tool/support/progress_line.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "tool/core/text_format.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace {

// The least time between two draws of the line.
constexpr std::chrono::milliseconds RedrawInterval(100);

// The width assumed for a terminal that does not tell its own.
constexpr std::size_t AssumedColumns = 80;

// A path shorter than this is left out rather than cut to nothing.
constexpr std::size_t LeastPathColumns = 12;

// Columns of text that is ASCII or valid UTF-8, as names are once shown:
// one a character.
std::size_t ColumnsOf(std::string_view text) {
  std::size_t columns = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

// The last `columns` columns of `text`, in whole characters.
std::string_view TailOf(std::string_view text, std::size_t columns) {
  // Walks back from the end and counts a character only at its first byte, not at UTF-8
  // continuation bytes (10xxxxxx), so the cut never falls inside a character. A text with fewer
  // columns comes back whole.
  std::size_t cut = text.size();
  std::size_t kept = 0;
  while (cut > 0 && kept < columns) {
    --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) ++kept;
  }
  return text.substr(cut);
}

// Rounds to whole seconds, with negative input taken as 0. Hours appear only when needed: 75 gives
// "1:15" and 3725 gives "1:02:05".
std::string Duration(double seconds) {
  const auto whole = static_cast<unsigned long long>(std::llround(std::max(0.0, seconds)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

bool StandardOutputIsTerminal() { return IsTerminal(stdout); }

ProgressStyle StandardErrorProgressStyle(bool quiet) {
  if (quiet) return ProgressStyle::None;
  // Filled in by the call below and looked at only when escapes are refused, so escapes win where
  // both would work.
  bool carriageReturns = false;
  if (StandardErrorTakesEscapes(carriageReturns)) return ProgressStyle::Escapes;
  return carriageReturns ? ProgressStyle::CarriageReturns : ProgressStyle::None;
}

// Members are initialised in the order the class declares them: Start calls Now, and LastDrawn is
// reckoned from Start, so Now must stay declared before both.
ProgressLine::ProgressLine(std::ostream& err, ProgressStyle style, Clock clock, Columns columns)
    : Err(err),
      Style(style),
      Now(std::move(clock)),
      Width(columns ? std::move(columns) : Columns(StandardErrorColumns)),
      Start(Now()),
      LastDrawn(Start - RedrawInterval) {}  // the first update draws

std::string ProgressLine::Text(const ProgressCounts& counts, double seconds, std::string_view current,
                               std::size_t width) {
  constexpr double MiB = 1024.0 * 1024.0;
  // Zero elapsed time gives a rate of 0 instead of a division by zero.
  const double rate = seconds > 0 ? static_cast<double>(counts.Done) / seconds : 0.0;
  char head[256];
  int length = 0;
  const auto append = [&](const char* format, auto... values) {
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof head) return;
    const int added = std::snprintf(head + length, sizeof head - static_cast<std::size_t>(length), format, values...);
    // snprintf returns the length it wanted, not what it wrote, so the sum is clamped to 255, the
    // place of the terminator. An error sets -1, which stops later appends and ends in an empty
    // text.
    length = added < 0 ? -1 : std::min<int>(length + added, static_cast<int>(sizeof head) - 1);
  };
  const auto done = static_cast<unsigned long long>(counts.Done);
  const auto found = static_cast<unsigned long long>(counts.Found);
  const bool bytes = counts.BytesFound > 0;
  if (counts.AllFound) {
    const double share = bytes   ? static_cast<double>(counts.BytesDone) / static_cast<double>(counts.BytesFound)
                         : found ? static_cast<double>(counts.Done) / static_cast<double>(counts.Found)
                                 : 1.0;
    // Rounded down so that 100% is not shown early: 199 of 200 files is 99.5% and prints as 99%.
    // Counts past the total are capped at 100%.
    append("%3.0f%% %llu/%llu %s", std::floor(std::min(share, 1.0) * 100.0), done, found, counts.Unit);
  } else {
    append("%llu/%llu %s found so far", done, found, counts.Unit);
  }
  if (bytes) {
    append(", %.1f/%.1f MiB", static_cast<double>(counts.BytesDone) / MiB,
           static_cast<double>(counts.BytesFound) / MiB);
  }
  append(", %.0f %s/s", rate, counts.Unit);
  // Done above 0 and seconds above 0 keep the rate below from being zero. By bytes, 25 of 100 MiB
  // done in 10 seconds leaves 10 * 75 / 25 = 30 seconds, shown as "0:30 left".
  if (counts.AllFound && counts.Done > 0 && counts.Done < counts.Found && seconds > 0) {
    // The rest at the rate so far: of the bytes where they are known.
    const double left =
        bytes && counts.BytesDone > 0
            ? seconds * static_cast<double>(counts.BytesFound - std::min(counts.BytesDone, counts.BytesFound)) /
                  static_cast<double>(counts.BytesDone)
            : static_cast<double>(counts.Found - counts.Done) / rate;
    append(", %s left", Duration(left).c_str());
  }
  std::string text(head, static_cast<std::size_t>(std::max(length, 0)));
  // One column is kept free: a line that fills the last one wraps on some
  // terminals.
  const std::size_t room = width > 0 ? width - 1 : 0;
  // No room for a path, so the counts themselves are cut. A width of 0 or 1 leaves an empty line.
  if (text.size() >= room) {
    text.resize(room);
    return text;
  }
  const std::string path = ShownName(current);
  // The 2 is the gap before the path. This test also keeps pathRoom at 12 or more, so taking 3 off
  // for the dots cannot wrap below zero. With a width of 80 and 40 columns of counts, pathRoom is
  // 37, and a longer path shows "..." and its last 34 columns.
  if (path.empty() || room < text.size() + 2 + LeastPathColumns) return text;
  const std::size_t pathRoom = room - text.size() - 2;
  text += "  ";
  if (ColumnsOf(path) <= pathRoom) return text + path;
  text += "...";
  text += TailOf(path, pathRoom - 3);
  return text;
}

void ProgressLine::Update(const ProgressCounts& counts, std::string_view current) {
  if (Style == ProgressStyle::None || counts.Found == 0) return;
  const auto now = Now();
  if (now - LastDrawn < RedrawInterval) return;
  LastDrawn = now;
  const std::size_t columns = Width();
  const std::string text =
      Text(counts, std::chrono::duration<double>(now - Start).count(), current, columns > 0 ? columns : AssumedColumns);
  // Must come before ShownLength is set anew, since it blanks the old line by the old length.
  Erase();
  Err << text << std::flush;
  ShownLength = ColumnsOf(text);
  Shown = true;
}

void ProgressLine::Clear() {
  // With nothing drawn nothing is written, so the destructor's call leaves the stream untouched
  // for a line that never showed.
  if (!Shown) return;
  Erase();
  Err << std::flush;
  Shown = false;
}

void ProgressLine::Erase() {
  if (Style == ProgressStyle::Escapes) {
    Err << "\r\033[K";
  } else if (ShownLength > 0) {
    // Overwrites the old line with spaces, then returns to the first column for what follows.
    // Resetting the length keeps a later Erase from blanking text that others wrote since.
    Err << '\r' << std::string(ShownLength, ' ') << '\r';
    ShownLength = 0;
  } else {
    Err << '\r';
  }
}

}  // namespace quillon::tool
