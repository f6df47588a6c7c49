// FileReader over the Win32 file functions.
//
// Results match the POSIX side: only files on a disk open (a device such as
// NUL or COM1, a console or a pipe fails), and an absolute path longer than
// the system's old limit of MAX_PATH opens as a short one does.
#include <windows.h>

#include <cwchar>

#include "io/file_reader.h"

namespace quillon {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Longest path, terminator and the \\?\ prefix included, that the reader
// gives the long form; as long as the POSIX side's paths may be.
constexpr DWORD LongPathCapacity = 4096;

bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// "X:\..." or "\\server\share\...", either separator; not the device forms
// "\\?\" and "\\.\", which the system takes as they are.
bool IsAbsoluteDosPath(const wchar_t* path) {
  if (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
      IsSeparator(path[2])) {
    return true;
  }
  return IsSeparator(path[0]) && IsSeparator(path[1]) &&
         !((path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]));
}

// The form of an absolute `path` of MAX_PATH or more characters that the
// file functions take without that limit: the full path as the system
// makes it of a short one (separators as backslashes, "." and ".." taken
// out), behind \\?\ (or \\?\UNC\ for a share). False for a shorter path, a
// relative one, one that names a device and one too long for the buffer:
// those are opened as given.
bool LongForm(const wchar_t* path, wchar_t (&longForm)[LongPathCapacity]) {
  if (std::wcslen(path) < MAX_PATH || !IsAbsoluteDosPath(path)) return false;
  // The full path goes in after room for the prefix: 4 units for "\\?\";
  // a share's "\\" becomes the last two units of "\\?\UNC\".
  constexpr DWORD Room = 6;
  wchar_t* const full = longForm + Room;
  const DWORD length = ::GetFullPathNameW(path, LongPathCapacity - Room, full, nullptr);
  if (length == 0 || length >= LongPathCapacity - Room) return false;
  if (full[1] == L':' && full[2] == L'\\') {
    std::wmemcpy(longForm + Room - 4, L"\\\\?\\", 4);
    std::wmemmove(longForm, longForm + Room - 4, length + 5);
    return true;
  }
  if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
    std::wmemcpy(longForm, L"\\\\?\\UNC\\", 8);  // over the share's "\\"
    return true;
  }
  return false;  // a device, as "...\NUL" becomes "\\.\NUL"
}

}  // namespace

bool FileReader::Open(const WideChar* path) {
  Close();
  if (path == nullptr) return false;
  wchar_t longForm[LongPathCapacity];
  const wchar_t* const opened = LongForm(path, longForm) ? longForm : path;
  const HANDLE file = ::CreateFileW(opened, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A device, a console or a pipe opens too: only a file on a disk is read.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return false;
  }
  Handle = reinterpret_cast<std::intptr_t>(file);
  return true;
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
