/*
 * Reads regular files in two ways: FileStart grows one buffer from the first byte on, and
 * FileWindow refills the least recently used of a few fixed windows. For FileWindow the order is
 * Open, Hold, Fetch, as Open sets the fetchable length back to 0. Spans point into these buffers,
 * so a later read or fetch can move or overwrite what they show.
 */
#include "tool/support/file_bytes.h"

#include <algorithm>
#include <new>

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// Each read asks for this much at once.
constexpr std::uint64_t ReadPieceSize = std::uint64_t{8} << 20;

std::string TooLarge(std::uint64_t size) {
  return "too large to read into memory (" + std::to_string(size) + " bytes)";
}

}  // namespace

bool FileStart::Open(const fs::path& path, std::string& error) {
  Held.clear();
  Ended = false;
  return File.OpenRegular(path, error);
}

// Reserves for no more than the file's size, so an `end` far past it costs no memory here.
bool FileStart::Reserve(std::uint64_t end, std::string& error) {
  const std::uint64_t wanted = std::min(end, Size());
  if (wanted > Held.max_size()) {
    error = TooLarge(wanted);
    return false;
  }
  try {
    Held.reserve(static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    error = TooLarge(wanted);
    return false;
  }
  return true;
}

// `end` must be above the bytes held, or end - done wraps; ReadUpTo's loop sees to that. From
// nothing held to an `end` of 20 MiB, the pieces are 8, 8 and 4 MiB.
bool FileStart::ReadPiece(std::uint64_t end, bool& ended, std::string& error) {
  const std::size_t done = Held.size();
  const std::uint64_t piece = std::min(end - done, ReadPieceSize);
  try {
    Held.resize(done + static_cast<std::size_t>(piece));
  } catch (const std::bad_alloc&) {
    error = TooLarge(done + piece);
    return false;
  }
  std::size_t filled = 0;
  while (filled < piece) {
    std::size_t got = 0;
    if (!File.Read(Held.data() + done + filled, static_cast<std::size_t>(piece) - filled, got, error)) {
      // Keeps what was read before the failure and drops the zeros that resize added behind it.
      Held.resize(done + filled);
      return false;
    }
    if (got == 0) break;
    filled += got;
  }
  Held.resize(done + filled);
  ended = filled < piece;
  return true;
}

bool FileStart::ReadUpTo(std::uint64_t end, std::string& error) {
  if (!Reserve(end, error)) return false;
  while (!Ended && Held.size() < end) {
    if (!ReadPiece(end, Ended, error)) return false;
  }
  return true;
}

bool FileWindow::Open(const fs::path& path, std::string& error) {
  Held = 0;
  Uses = 0;
  ReadError.clear();
  // A window still holding bytes of the file opened before must not match; its buffer is kept for
  // reuse.
  for (Window& window : Windows) window.LastUse = 0;
  return File.OpenRegular(path, error);
}

bool FileWindow::Fill(Window& window, std::uint64_t start) const {
  if (window.Bytes.empty()) {
    try {
      window.Bytes.resize(WindowSize);
    } catch (const std::bad_alloc&) {
      ReadError = TooLarge(WindowSize);
      return false;
    }
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(WindowSize, Held - start));
  std::size_t filled = 0;
  while (filled < wanted) {
    std::size_t got = 0;
    if (!File.ReadAt(start + filled, window.Bytes.data() + filled, wanted - filled, got, ReadError)) return false;
    if (got == 0) {
      ReadError = "the file ends at " + std::to_string(start + filled) + " bytes, short of the " +
                  std::to_string(Size()) + " it had when it was opened";
      return false;
    }
    filled += got;
  }
  window.Start = start;
  window.Length = filled;
  return true;
}

std::span<const std::uint8_t> FileWindow::Fetch(std::uint64_t offset, std::size_t length) const {
  // The order matters: once offset is known to be within Held, Held - offset cannot wrap. A range
  // refused here gives an empty span but sets no error.
  if (!ReadError.empty() || offset > Held || length > Held - offset || length > WindowSize) return {};
  Window* oldest = &Windows[0];
  for (Window& window : Windows) {
    if (window.LastUse != 0 && offset >= window.Start && offset + length <= window.Start + window.Length) {
      window.LastUse = ++Uses;
      return {window.Bytes.data() + (offset - window.Start), length};
    }
    // Unfilled windows have LastUse 0 and so are taken before a filled one is given up.
    if (window.LastUse < oldest->LastUse) oldest = &window;
  }
  // A window starts at a multiple of its alignment where what is asked
  // still fits in it from there.
  constexpr std::uint64_t Alignment = 4096;
  std::uint64_t start = offset - offset % Alignment;
  // Offset 5000 with 100 bytes starts at 4096; offset 4095 with a full 262144 bytes would run past
  // a window from 0, so it starts at 4095.
  if (offset + length > start + WindowSize) start = offset;
  // A failed Fill may have overwritten part of the buffer while Start and Length still describe
  // the old bytes.
  oldest->LastUse = 0;
  if (!Fill(*oldest, start)) return {};
  oldest->LastUse = ++Uses;
  return {oldest->Bytes.data() + (offset - start), length};
}

}  // namespace quillon::tool
