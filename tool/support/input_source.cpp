/*
 * Turns a file, pipe or standard input into lines, or into a temporary copy. LineReader refills
 * one buffer and cuts it at line ends. LinePasses wraps it: when the input cannot be reread, the
 * first pass writes its lines to a copy, and later passes point the same reader at that copy.
 * Begin comes before the ReadLine calls of each pass, and a copy serves another pass only after
 * the first has reached Next::End. SpooledInput copies raw bytes and knows nothing of lines.
 */
#include "tool/support/input_source.h"

#include <algorithm>
#include <utility>

#include "tool/core/text_format.h"

namespace quillon::tool {

namespace fs = std::filesystem;

std::string ShownInput(const std::string& pathOrDash) {
  return pathOrDash == "-" ? "standard input" : ShownName(pathOrDash);
}

void StandardInputUses::Add(const std::string& pathOrDash, std::string what) {
  if (pathOrDash == "-") Uses.push_back(std::move(what));
}

bool StandardInputUses::Check(std::string& error) const {
  // Tested before the closed check, so a double use is reported even when standard input is closed
  // as well.
  if (Uses.size() > 1) {
    error = "standard input (-) can be given once only, here as " + Uses[0] + " and again as " + Uses[1];
    return false;
  }
  if (!Uses.empty() && !StandardInputIsOpen()) {
    error = StandardInputClosed;
    return false;
  }
  return true;
}

void LineReader::Reset() {
  Start = End = 0;
  Ended = false;
  LineNumber = 0;
  Position = 0;
}

bool LineReader::Open(const std::string& pathOrDash, std::string& error) {
  if (pathOrDash != "-") return OpenPath(PathFromUtf8(pathOrDash), error);
  Reset();
  ByPosition = false;
  return File.OpenStandardInput(error);
}

bool LineReader::OpenPath(const fs::path& path, std::string& error) {
  Reset();
  // Cleared before the open, so that after a failed one CanRestart does not answer for an earlier
  // file.
  ByPosition = false;
  if (!File.OpenStream(path, error)) return false;
  ByPosition = File.IsRegular();
  return true;
}

void LineReader::Restart() {
  if (ByPosition) Reset();
}

bool LineReader::Fill(std::string& error) {
  // ReadLine calls this with the buffer used up. Without the reset, End would stay at the buffer's
  // size, the read would ask for 0 bytes, and got == 0 would pass for the end of the input.
  if (Start == End) Start = End = 0;
  std::size_t got = 0;
  const bool read = ByPosition ? File.ReadAt(Position, Buffer.data() + End, Buffer.size() - End, got, error)
                               : File.Read(Buffer.data() + End, Buffer.size() - End, got, error);
  if (!read) return false;
  if (got == 0) Ended = true;
  End += got;
  Position += got;
  return true;
}

LineReader::Next LineReader::ReadLine(std::string& line, std::string& error) {
  line.clear();
  ++LineNumber;
  for (;;) {
    const char* begin = Buffer.data() + Start;
    const char* end = Buffer.data() + End;
    const char* lineEnd = std::find(begin, end, LineEnd);
    const std::size_t length = static_cast<std::size_t>(lineEnd - begin);
    // Checked before the append, so `line` never outgrows the limit. A line of 100,000 bytes that
    // starts a full buffer is joined from pieces of 65,536 and 34,464.
    if (line.size() + length > MaxLineBytes) {
      error = "line " + std::to_string(LineNumber) + " is longer than " + std::to_string(MaxLineBytes) + " bytes";
      return Next::Failure;
    }
    line.append(begin, length);
    if (lineEnd != end) {
      Start += length + 1;
      return Next::Line;
    }
    Start = End;
    // "a\nb" gives "a", then "b", then End; "a\n" gives no empty line after "a".
    if (Ended) return line.empty() ? Next::End : Next::Line;
    if (!Fill(error)) return Next::Failure;
  }
}

namespace {

// The copy of an input read once is written this much at a time.
constexpr std::size_t CopyPieceSize = std::size_t{1} << 16;

}  // namespace

bool LinePasses::Begin(std::string& error) {
  if (Begun++ == 0) {
    if (!Reader.Open(Name, error)) return false;
    Copying = Passes > 1 && !Reader.CanRestart();
    if (Copying && !Copy.Create(error)) {
      error = "cannot keep a copy of it: " + error;
      return false;
    }
    return true;
  }
  // A regular file, or the copy once it is open.
  if (Reader.CanRestart()) {
    Reader.Restart();
    return true;
  }
  if (!Copied) {
    // A copy of a pass that stopped early would lack lines, so it is refused rather than read as a
    // shorter list.
    error = "it was read once, and not to its end";
    return false;
  }
  if (!Copy.Finish(error)) {
    error = "cannot write the copy of it: " + error;
    return false;
  }
  return Reader.OpenPath(Copy.Path(), error);
}

bool LinePasses::KeepPending(std::string& error) {
  if (!Copy.Write(Pending.data(), Pending.size(), error)) {
    error = "cannot write the copy of it: " + error;
    return false;
  }
  Pending.clear();
  return true;
}

LineReader::Next LinePasses::ReadLine(std::string& line, std::string& error) {
  const LineReader::Next next = Reader.ReadLine(line, error);
  if (!Copying || next == LineReader::Next::Failure) return next;
  if (next == LineReader::Next::Line) {
    // A last line without its end gains one in the copy, which still reads back as the same lines.
    Pending.append(line);
    Pending.push_back('\n');
    if (Pending.size() < CopyPieceSize) return next;
  }
  // Reached with a full piece, or at End with whatever is left; Copied is set only once that last
  // write has succeeded.
  if (!KeepPending(error)) return LineReader::Next::Failure;
  if (next == LineReader::Next::End) {
    Copying = false;
    Copied = true;
  }
  return next;
}

bool SpooledInput::Spool(std::string& error) {
  InputFile input;
  if (!input.OpenStandardInput(error)) return false;
  if (!Copy.Create(error)) {
    error = "cannot keep a copy of standard input: " + error;
    return false;
  }
  std::vector<char> piece(std::size_t{1} << 16);
  for (;;) {
    std::size_t got = 0;
    if (!input.Read(piece.data(), piece.size(), got, error)) {
      error = "cannot read standard input: " + error;
      return false;
    }
    if (got == 0) break;
    if (!Copy.Write(piece.data(), got, error)) {
      error = "cannot write the copy of standard input: " + error;
      return false;
    }
  }
  if (!Copy.Finish(error)) {
    error = "cannot write the copy of standard input: " + error;
    return false;
  }
  return true;
}

}  // namespace quillon::tool
