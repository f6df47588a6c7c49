// FileReader over the Win32 file functions.
#include <windows.h>

#include "io/file_reader.h"

namespace quillon {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool FileReader::Open(const WideChar* path) {
  Close();
  if (path == nullptr) return false;
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Handle = reinterpret_cast<std::intptr_t>(file);
  return IsOpen();
}

bool FileReader::Open(const WideChar* path, std::uint32_t& size) {
  if (!Open(path)) return false;
  size = Size();
  return true;
}

bool FileReader::Open(const WideChar* path, std::uint32_t& size, std::uint64_t& fullSize) {
  if (!Open(path)) return false;
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(AsHandle(Handle), &length)) {
    Close();
    return false;
  }
  fullSize = static_cast<std::uint64_t>(length.QuadPart);
  size = static_cast<std::uint32_t>(fullSize);  // as Size() has it
  return true;
}

void FileReader::Close() {
  if (IsOpen()) ::CloseHandle(AsHandle(Handle));
  Handle = ClosedHandle;
}

bool FileReader::ReadAt(std::uint32_t position, void* destination, std::uint32_t byteCount) const {
  if (!IsOpen() || position >= PositionLimit || destination == nullptr) return false;
  if (byteCount == 0) return true;
  OVERLAPPED at = {};
  at.Offset = position;
  DWORD bytesRead = 0;
  return ::ReadFile(AsHandle(Handle), destination, byteCount, &bytesRead, &at) && bytesRead == byteCount;
}

std::uint32_t FileReader::Size() const {
  if (!IsOpen()) return 0;
  return ::GetFileSize(AsHandle(Handle), nullptr);
}

}  // namespace quillon
