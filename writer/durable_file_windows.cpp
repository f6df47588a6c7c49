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

bool WriteAll(HANDLE file, const std::vector<std::uint8_t>& bytes, DWORD& code) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, WritePieceBytes));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr) || written == 0) {
      code = ::GetLastError();
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool WriteNewFileDurably(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create " + path.string() + ": " + Reason(::GetLastError());
    return false;
  }
  DWORD code = 0;
  bool ok = WriteAll(file, bytes, code);
  if (ok && !::FlushFileBuffers(file)) {
    code = ::GetLastError();
    ok = false;
  }
  if (!::CloseHandle(file) && ok) {
    code = ::GetLastError();
    ok = false;
  }
  if (!ok) {
    ::DeleteFileW(path.c_str());
    error = "cannot write " + path.string() + ": " + Reason(code);
  }
  return ok;
}

bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot move " + from.string() + " to " + to.string() + ": " + Reason(::GetLastError());
    return false;
  }
  return true;
}

std::uint64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool ProcessIsRunning(std::uint64_t processId) {
  if (processId > 0xFFFFFFFFu) return false;
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace quillon
