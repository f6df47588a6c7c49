#include "tool/support/platform.h"

// windows.h first: the other system headers need its types.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// A name that the system takes for a device when it is given as a path:
// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9 (the digits ¹, ² and ³ too),
// CONIN$ and CONOUT$, in any case, alone or before an extension, with
// spaces before the dot ("aux.txt", "CON .log").
bool IsDeviceName(std::wstring_view name) {
  const std::size_t dot = name.find(L'.');
  std::wstring_view base = name.substr(0, dot);
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  std::wstring upper(base);
  for (wchar_t& unit : upper) {
    if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
  }
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
      upper == L"CONOUT$") {
    return true;
  }
  if (upper.size() != 4 || (upper.compare(0, 3, L"COM") != 0 && upper.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = upper[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// Whether the system would read `path` as something else than the names
// it holds: a device name below a folder, or a name that ends with a dot or
// a space, which the system drops. A device name alone ("NUL") is left to
// the system, since that is how a device is named.
bool HasNameTheSystemAlters(const fs::path& path) {
  const fs::path relative = path.relative_path();
  bool first = true;
  bool belowAFolder = path.has_root_directory() || path.has_root_name();
  for (const fs::path& part : relative) {
    const std::wstring& name = part.native();
    if (name.empty() || name == L"." || name == L"..") {
      first = false;
      continue;
    }
    if (name.back() == L'.' || name.back() == L' ') return true;
    if (IsDeviceName(name) && (belowAFolder || !first)) return true;
    first = false;
  }
  return false;
}

}  // namespace

std::wstring SystemPath(const fs::path& path) {
  const std::wstring& native = path.native();
  // The device forms \\?\ and \\.\ go to the system as they are.
  if (native.size() >= 4 && IsSeparator(native[0]) && IsSeparator(native[1]) &&
      (native[2] == L'?' || native[2] == L'.') && IsSeparator(native[3])) {
    return native;
  }
  if (native.size() < MAX_PATH && !HasNameTheSystemAlters(path)) return native;
  // The absolute path, made as the system makes it but keeping every name:
  // "." and ".." taken out by the names alone, separators as backslashes.
  fs::path absolute = path;
  std::error_code failure;
  if (!path.has_root_name()) {
    const fs::path current = fs::current_path(failure);
    if (failure) return native;
    absolute = path.has_root_directory() ? current.root_name() / path : current / path;
  } else if (!path.has_root_directory()) {
    return native;  // "C:name", relative to a drive's own current folder
  }
  const std::wstring full = absolute.lexically_normal().make_preferred().native();
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return native;
}

bool ToLibraryPath(const fs::path& path, LibraryString& out, std::string& error) {
  try {
    const std::u16string text = fs::path(SystemPath(fs::path(path).make_preferred())).u16string();
    out.assign(text.begin(), text.end());
    return true;
  } catch (const std::exception&) {
    error = "the name cannot be converted to UTF-16 (not valid UTF-8)";
    return false;
  }
}

std::string DisplayPath(const fs::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return Utf16ToUtf8(std::u16string(path.native().begin(), path.native().end()));
  }
}

fs::path PathFromUtf8(std::string_view text) {
  try {
    return fs::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    return fs::path(std::string(text));
  }
}

namespace {

// A file that is not there, in the words the walk has always used.
std::error_code NotFoundOr(std::error_code failure) {
  if (failure.value() == ERROR_FILE_NOT_FOUND || failure.value() == ERROR_PATH_NOT_FOUND) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return failure;
}

}  // namespace

// The listing's attributes give the type, links followed as the system
// follows them; only a link (a reparse point) is asked about on its own.
bool ListDirectory(const fs::path& directory, bool /*followSymlinks*/, DirectoryListing& listing,
                   std::error_code& failure) {
  std::wstring pattern = SystemPath(directory);
  if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    failure = NotFoundOr(LastSystemError());
    return false;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    fs::file_type type;
    std::error_code entryFailure;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      type = TypeOf(directory / fs::path(std::wstring(name)), entryFailure);
    } else {
      type =
          (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory : fs::file_type::regular;
    }
    listing.Add(name, type, entryFailure);
  } while (FindNextFileW(search, &found));
  const std::error_code ended = LastSystemError();
  FindClose(search);
  if (ended.value() != ERROR_NO_MORE_FILES) {
    failure = ended;
    return false;
  }
  return true;
}

fs::file_type TypeOf(const fs::path& path, std::error_code& failure) {
  // Backup semantics open directories too; no access is asked for.
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = NotFoundOr(LastSystemError());
    return fs::file_type::none;
  }
  fs::file_type type = fs::file_type::unknown;
  const DWORD kind = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION information;
  if (kind == FILE_TYPE_CHAR) {
    type = fs::file_type::character;
  } else if (kind == FILE_TYPE_PIPE) {
    type = fs::file_type::fifo;
  } else if (kind == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information)) {
    type = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                          : fs::file_type::regular;
  } else if (kind == FILE_TYPE_DISK) {
    failure = LastSystemError();
    type = fs::file_type::none;
  }
  CloseHandle(file);
  return type;
}

bool IdentityOf(const fs::path& path, FileIdentity& identity, std::error_code& failure) {
  // Backup semantics open directories too; no access is asked for.
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = LastSystemError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  if (!known) failure = LastSystemError();
  CloseHandle(file);
  if (!known) return false;
  identity = {information.dwVolumeSerialNumber,
              (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  return true;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (Owned) CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = -1;
  Owned = false;
  Regular = false;
  FileSize = 0;
}

bool InputFile::Open(const fs::path& path, bool regularOnly, std::string& error) {
  Close();
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A directory does not open without backup semantics.
    const std::error_code failure = LastSystemError();
    std::error_code statusFailure;
    error = TypeOf(path, statusFailure) == fs::file_type::directory ? "is a directory" : failure.message();
    return false;
  }
  const bool onDisk = GetFileType(file) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION information{};
  if (onDisk && !GetFileInformationByHandle(file, &information)) {
    error = LastSystemError().message();
    CloseHandle(file);
    return false;
  }
  if (regularOnly && !onDisk) {
    // A console, a pipe or a device.
    error = "not a regular file";
    CloseHandle(file);
    return false;
  }
  Handle = reinterpret_cast<std::intptr_t>(file);
  Owned = true;
  Regular = onDisk;
  FileSize = onDisk ? (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow : 0;
  return true;
}

bool InputFile::OpenRegular(const fs::path& path, std::string& error) { return Open(path, true, error); }
bool InputFile::OpenStream(const fs::path& path, std::string& error) { return Open(path, false, error); }

bool InputFile::OpenStandardInput(std::string& error) {
  Close();
  if (!StandardInputIsOpen()) {
    error = StandardInputClosed;
    return false;
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  Regular = GetFileType(input) == FILE_TYPE_DISK;
  Handle = reinterpret_cast<std::intptr_t>(input);
  return true;
}

void HoldStandardDescriptors() {}

// A process started without standard input has no handle, or one that
// names nothing (GetFileType fails on it).
bool StandardInputIsOpen() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(input) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool InputFile::Read(void* destination, std::size_t count, std::size_t& got, std::string& error) {
  DWORD read = 0;
  const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (!ReadFile(reinterpret_cast<HANDLE>(Handle), destination, asked, &read, nullptr)) {
    // The writer of a pipe closing its end is the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      got = 0;
      return true;
    }
    error = LastSystemError().message();
    return false;
  }
  got = read;
  return true;
}

bool InputFile::ReadAt(std::uint64_t offset, void* destination, std::size_t count, std::size_t& got,
                       std::string& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (!ReadFile(reinterpret_cast<HANDLE>(Handle), destination, asked, &read, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      got = 0;
      return true;
    }
    error = LastSystemError().message();
    return false;
  }
  got = read;
  return true;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool StandardErrorTakesEscapes(bool& carriageReturns) {
  carriageReturns = false;
  if (!IsTerminal(stderr)) return false;
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    carriageReturns = true;  // a terminal, but no console to ask
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
      SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return true;
  }
  carriageReturns = true;
  return false;
}

// Windows has no TERM to go by: the console is asked instead.
std::size_t StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

bool TerminalTypeTakesEscapes(const char* /*term*/) { return false; }

namespace {

// The temporary files that a Ctrl-C, a Ctrl-Break or a closed console must
// remove before the process ends: the handler runs on a thread of its own,
// so the list has a lock.
class FilesToRemoveAtInterruption {
 public:
  static FilesToRemoveAtInterruption& Only() {
    static FilesToRemoveAtInterruption files;
    return files;
  }

  void Add(const std::wstring& path) {
    const std::lock_guard<std::mutex> lock(Lock);
    if (!HandlerSet) HandlerSet = SetConsoleCtrlHandler(&Interrupted, TRUE) != 0;
    Paths.push_back(path);
  }
  void Drop(const std::wstring& path) {
    const std::lock_guard<std::mutex> lock(Lock);
    Paths.erase(std::remove(Paths.begin(), Paths.end(), path), Paths.end());
  }

 private:
  static BOOL WINAPI Interrupted(DWORD /*event*/) {
    FilesToRemoveAtInterruption& files = Only();
    const std::lock_guard<std::mutex> lock(files.Lock);
    for (const std::wstring& path : files.Paths) DeleteFileW(path.c_str());
    files.Paths.clear();
    return FALSE;  // the next handler, the system's, ends the process
  }

  std::mutex Lock;
  std::vector<std::wstring> Paths;
  bool HandlerSet = false;
};

}  // namespace

TemporaryFile::~TemporaryFile() { Remove(); }

void TemporaryFile::Remove() {
  if (Handle != -1) CloseHandle(reinterpret_cast<HANDLE>(Handle));
  if (Named) {
    DeleteFileW(Name.c_str());
    FilesToRemoveAtInterruption::Only().Drop(Name.native());
  }
  Handle = -1;
  Named = false;
  Name.clear();
}

bool TemporaryFile::Create(std::string& error) {
  Remove();
  std::error_code failure;
  const fs::path directory = fs::temp_directory_path(failure);
  if (failure) {
    error = "no directory for temporary files: " + failure.message();
    return false;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path =
        directory / ("quillon-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(std::random_device()()));
    // Listed for removal first, so that no moment has the file without it.
    FilesToRemoveAtInterruption::Only().Add(path.native());
    // Shared for deletion, so that the handler can remove it while it is
    // still written: it goes when the handle closes, at the latest when the
    // process ends.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Handle = reinterpret_cast<std::intptr_t>(file);
      Name = path;
      Named = true;
      return true;
    }
    const std::error_code reason = LastSystemError();
    FilesToRemoveAtInterruption::Only().Drop(path.native());
    if (reason.value() != ERROR_FILE_EXISTS) {
      error = "cannot make a temporary file in " + DisplayPath(directory) + ": " + reason.message();
      return false;
    }
  }
  error = "cannot make a temporary file in " + DisplayPath(directory) + ": every name tried exists";
  return false;
}

bool TemporaryFile::Write(const void* data, std::size_t count, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(Handle), bytes, asked, &written, nullptr) || written == 0) {
      error = LastSystemError().message();
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

bool TemporaryFile::Finish(std::string& error) {
  // The library opens the file sharing reading only: the writing handle
  // goes first.
  const bool closed = CloseHandle(reinterpret_cast<HANDLE>(Handle)) != 0;
  Handle = -1;
  if (!closed) error = LastSystemError().message();
  return closed;
}

std::error_code LastSystemError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  int wideCount = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < wideCount; ++i) {
    const std::u16string text(wide[i], wide[i] + std::wcslen(wide[i]));
    arguments.push_back(Utf16ToUtf8(text));
  }
  LocalFree(wide);
  return arguments;
}

struct InterruptionsHeld::Saved {};

InterruptionsHeld::InterruptionsHeld() = default;
InterruptionsHeld::~InterruptionsHeld() = default;

}  // namespace quillon::tool
