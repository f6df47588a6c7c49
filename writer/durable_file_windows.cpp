// Durable files over the Win32 file functions: WriteFile, FlushFileBuffers,
// and a rename with MOVEFILE_WRITE_THROUGH.
#include "writer/durable_file.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace quillon {

namespace {

std::string Reason(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// WriteFile takes at most 2^32 - 1 bytes a call; 1 GiB pieces stay well below.
constexpr std::size_t WritePieceBytes = std::size_t{1} << 30;

// INVALID_HANDLE_VALUE is -1 as a pointer, so the -1 that Handle starts with matches it.
HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool NewDurableFile::Create(const std::filesystem::path& path, std::string& error) {
  Discard();
  // CREATE_NEW fails when the name is taken, and share mode 0 keeps others from opening the file
  // until it is closed.
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create " + path.string() + ": " + Reason(::GetLastError());
    return false;
  }
  // Set only once the file exists, so Discard cannot delete a file that this object did not
  // create.
  Path = path;
  Handle = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool NewDurableFile::Write(const std::uint8_t* bytes, std::size_t count, std::string& error) {
  std::size_t done = 0;
  while (done < count) {
    // The minimum is taken before the cast so that a large count is not cut off: 2.5 GiB goes out
    // as 1, 1 and 0.5 GiB.
    const auto piece = static_cast<DWORD>(std::min(count - done, WritePieceBytes));
    DWORD written = 0;
    if (!::WriteFile(HandleOf(Handle), bytes + done, piece, &written, nullptr) || written == 0) {
      // The error code is read before WriteFailed runs, since closing and deleting there may
      // replace it.
      return WriteFailed(Reason(::GetLastError()), error);
    }
    done += written;
  }
  return true;
}

bool NewDurableFile::WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count, std::string& error) {
  // The file is written front to back, so its end is where the next Write goes.
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  const LARGE_INTEGER none{};
  if (!::SetFilePointerEx(HandleOf(Handle), at, nullptr, FILE_BEGIN))
    return WriteFailed(Reason(::GetLastError()), error);
  // A failed Write has already set the error and discarded the file.
  if (!Write(bytes, count, error)) return false;
  // Without this the next Write would land right after the patch: 8 bytes put at offset 16 of a
  // 100-byte file leave the pointer at 24, and this returns it to 100.
  if (!::SetFilePointerEx(HandleOf(Handle), none, nullptr, FILE_END))
    return WriteFailed(Reason(::GetLastError()), error);
  return true;
}

bool NewDurableFile::Finish(std::string& error) {
  const HANDLE file = HandleOf(Handle);
  DWORD code = 0;
  if (!::FlushFileBuffers(file)) code = ::GetLastError();
  // Cleared so that the destructor's Discard finds nothing to do and leaves the finished file in
  // place.
  Handle = -1;
  if (!::CloseHandle(file) && code == 0) code = ::GetLastError();
  // The file is deleted only after the close, because it was opened without delete sharing. The
  // code kept is that of the first failure.
  if (code != 0) {
    ::DeleteFileW(Path.c_str());
    error = "cannot write " + Path.string() + ": " + Reason(code);
    return false;
  }
  Path.clear();
  return true;
}

void NewDurableFile::Discard() {
  if (Handle == -1) return;
  ::CloseHandle(HandleOf(Handle));
  ::DeleteFileW(Path.c_str());
  Handle = -1;
  Path.clear();
}

ScratchFile::~ScratchFile() {
  if (Handle != -1) ::CloseHandle(HandleOf(Handle));
}

bool ScratchFile::Create(std::string& error) {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
  // A length above MAX_PATH means the directory did not fit. Given 0 as its number,
  // GetTempFileNameW picks an unused name and creates an empty file there, which is why the open
  // below uses CREATE_ALWAYS.
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"qls", 0, name) == 0) {
    error = "cannot create a temporary file: " + Reason(::GetLastError());
    return false;
  }
  // Removed when the handle closes, however the process ends.
  const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved before DeleteFileW, which removes the empty placeholder, can change it.
    const DWORD code = ::GetLastError();
    ::DeleteFileW(name);
    error = "cannot create a temporary file: " + Reason(code);
    return false;
  }
  // The earlier scratch file is let go only now, so a failed Create leaves it usable.
  if (Handle != -1) ::CloseHandle(HandleOf(Handle));
  Handle = reinterpret_cast<std::intptr_t>(file);
  Written = 0;
  return true;
}

namespace {

// Splits the offset into two 32-bit halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
// OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool ScratchFile::Append(const void* bytes, std::size_t count, std::string& error) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const auto piece = static_cast<DWORD>(std::min(count - done, WritePieceBytes));
    // Naming the position in each call makes appends independent of where a ReadAt left the file
    // pointer.
    OVERLAPPED at = At(Written + done);
    DWORD written = 0;
    if (!::WriteFile(HandleOf(Handle), from + done, piece, &written, &at) || written == 0) {
      error = "cannot write a temporary file: " + Reason(::GetLastError());
      return false;
    }
    done += written;
  }
  // Counted only when all pieces are written, so after a failure the next Append starts again at
  // the old end.
  Written += count;
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string& error) const {
  auto* to = static_cast<std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const auto piece = static_cast<DWORD>(std::min(count - done, WritePieceBytes));
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    // Reaching the end of the file before `count` bytes is a failure too, not a short read.
    if (!::ReadFile(HandleOf(Handle), to + done, piece, &got, &at) || got == 0) {
      error = "cannot read a temporary file: " + Reason(::GetLastError());
      return false;
    }
    done += got;
  }
  return true;
}

bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot move " + from.string() + " to " + to.string() + ": " + Reason(::GetLastError());
    return false;
  }
  return true;
}

std::uint64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool ProcessIsRunning(std::uint64_t processId) {
  // Process ids have 32 bits here; without this check 0x100000004 would be cut to 4 and ask about
  // another process.
  if (processId > 0xFFFFFFFFu) return false;
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  // Other errors, such as denied access, count as running.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so the exit
  // code decides.
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace quillon
