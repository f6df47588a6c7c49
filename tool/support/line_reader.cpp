/*
 * Hands out a text one line at a time from a named file or std::cin. Open sizes the buffer and
 * picks the stream, Next searches the unread bytes for a newline, and Fill moves those bytes to
 * the front and reads more behind them. The first Next needs a successful Open, since In is null
 * until then.
 */
#include "tool/support/line_reader.h"

#include <cstring>
#include <iostream>

#include "tool/support/file_bytes.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace {

constexpr std::size_t ReadPieceBytes = 1 << 16;

}  // namespace

bool LineReader::Open(const std::string& pathOrDash, std::string& error) {
  // Next refills only with at most 65,536 bytes unread, so at least 65,536 of the 131,072 are
  // free.
  Buffer.assign(MaxLineBytes + ReadPieceBytes, 0);
  Start = End = Line = 0;
  Ended = false;
  if (pathOrDash == "-") {
    Shown = "standard input";
    In = &std::cin;
    return true;
  }
  Shown = pathOrDash;
  if (!OpenForReading(PathFromUtf8(pathOrDash), File, error)) return false;
  In = &File;
  return true;
}

bool LineReader::Fill(std::string& error) {
  if (Start > 0) {
    std::memmove(Buffer.data(), Buffer.data() + Start, End - Start);
    End -= Start;
    Start = 0;
  }
  In->read(Buffer.data() + End, static_cast<std::streamsize>(Buffer.size() - End));
  const auto got = static_cast<std::size_t>(In->gcount());
  End += got;
  // A short last read sets eofbit and failbit, which is no error; only badbit is.
  if (In->bad()) {
    error = "cannot read " + Shown;
    return false;
  }
  if (got == 0 || In->eof()) Ended = true;
  return true;
}

bool LineReader::Next(std::string& line, std::string& error) {
  // An empty error is how a caller tells the end from a failure.
  error.clear();
  for (;;) {
    const char* from = Buffer.data() + Start;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', End - Start));
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(newline - from);
      if (length > MaxLineBytes) break;
      line.assign(from, length);
      Start += length + 1;
      ++Line;
      return true;
    }
    if (End - Start > MaxLineBytes) break;
    if (Ended) {
      if (Start == End) return false;
      line.assign(from, End - Start);  // a last line without a line end
      Start = End;
      ++Line;
      return true;
    }
    if (!Fill(error)) return false;
  }
  ++Line;
  error = "the line is longer than " + std::to_string(MaxLineBytes) + " bytes";
  return false;
}

}  // namespace quillon::tool
