// What the tool needs of the platform, with one implementation for POSIX
// systems and one for Windows (platform_posix.cpp, platform_windows.cpp),
// chosen by the build: paths as the library and the user see them, the
// terminal, the command line, and holding interruptions.
#ifndef QUILLON_TOOL_SUPPORT_PLATFORM_H_
#define QUILLON_TOOL_SUPPORT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tool/core/text_encoding.h"

namespace quillon::tool {

// The path as the library takes it. False (with `error` set) when the name
// cannot be converted. A POSIX name's bytes that are not valid UTF-8 become
// the lone surrogates U+DC80..U+DCFF, which the library turns back into
// them (see io/unicode.h). On Windows the separators become backslashes:
// the library finds a file's name after the last backslash only; a path
// that the system would otherwise cut short or read as another (see
// SystemPath in platform_windows.cpp) comes in its \\?\ form.
bool ToLibraryPath(const std::filesystem::path& path, LibraryString& out, std::string& error);

#if defined(_WIN32)
// The path as the Windows file functions get it: as it is, but for a path
// that the system would cut short (MAX_PATH characters or more) or read as
// another (a device name below a folder, as tree\CON or tree\aux.txt, or a
// name ending with a dot or a space), which becomes the absolute \\?\ form
// that reaches every name as it is. A device name alone ("NUL") stays a
// device, and the forms \\?\ and \\.\ stay as they are.
std::wstring SystemPath(const std::filesystem::path& path);
#endif

// The path as the tool prints it: UTF-8 on Windows, the name's own bytes on
// POSIX systems (which may not be valid UTF-8).
std::string DisplayPath(const std::filesystem::path& path);

// A path from text the user gave (an argument or a manifest line), UTF-8 on
// Windows and taken byte for byte elsewhere.
std::filesystem::path PathFromUtf8(std::string_view text);

// One entry of a directory: its name, kept in the listing's buffer of
// names, and its type, links followed or not; `Failure` is set when the
// type could not be learnt.
struct ListedEntry {
  std::size_t NameStart = 0;
  std::size_t NameLength = 0;
  std::filesystem::file_type Type = std::filesystem::file_type::none;
  std::error_code Failure;
};

// The entries of one directory, their names one after another in one
// buffer, so that a listing costs no allocation an entry and one kept for
// the next directory none at all.
struct DirectoryListing {
  using Name = std::basic_string_view<std::filesystem::path::value_type>;
  std::filesystem::path::string_type Names;
  std::vector<ListedEntry> Entries;

  Name NameOf(const ListedEntry& entry) const { return Name(Names).substr(entry.NameStart, entry.NameLength); }
  void Add(Name name, std::filesystem::file_type type, std::error_code failure) {
    Entries.push_back({Names.size(), name.size(), type, failure});
    Names.append(name);
  }
  void Clear() {
    Names.clear();
    Entries.clear();
  }
};

// Appends the entries of `directory` to `listing`, asking the system as
// little as the platform's listing allows. False, with the reason, when the
// listing fails; the entries listed before that stay. On Windows any path
// is listed, however long, and names the system would take for devices or
// alter (CON, aux.txt, a trailing dot or space) are entries as any other.
bool ListDirectory(const std::filesystem::path& directory, bool followSymlinks, DirectoryListing& listing,
                   std::error_code& failure);

// The type of what `path` names, links followed.
std::filesystem::file_type TypeOf(const std::filesystem::path& path, std::error_code& failure);

// What tells two names of one file apart from two files: the device and the
// file's number on it (the volume and the file index on Windows).
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Number = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names, links followed.
bool IdentityOf(const std::filesystem::path& path, FileIdentity& identity, std::error_code& failure);

// A file open for reading from its start, read in pieces as they come; a
// read error is an error, never an early end.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // A regular file only. The open never blocks: a FIFO, a device, a socket
  // or a directory is refused on the same open that would read it.
  bool OpenRegular(const std::filesystem::path& path, std::string& error);
  // Anything that can be read but a directory, a pipe included, which
  // waits for its writer as reading one must.
  bool OpenStream(const std::filesystem::path& path, std::string& error);
  // Standard input, which stays open after the object; false, with the
  // reason, when it is closed (see StandardInputIsOpen).
  bool OpenStandardInput(std::string& error);

  // Whether the open found a regular file, which can be opened again and
  // read from its start once more; anything else gives its bytes once.
  bool IsRegular() const { return Regular; }
  // The size at the open of a regular file; 0 for anything else.
  std::uint64_t Size() const { return FileSize; }
  // Reads up to `count` bytes on from where the last read ended; `got` is 0
  // at the end. False, with the reason, on a read error.
  bool Read(void* destination, std::size_t count, std::size_t& got, std::string& error);
  // Reads up to `count` bytes at `offset` of a regular file, wherever the
  // last read ended; `got` is 0 at the end. False, with the reason, on a
  // read error.
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t count, std::size_t& got, std::string& error);

 private:
  bool Open(const std::filesystem::path& path, bool regularOnly, std::string& error);
  void Close();

  std::intptr_t Handle = -1;  // a descriptor or a HANDLE; -1 for none
  bool Owned = false;         // closed with the object
  bool Regular = false;
  std::uint64_t FileSize = 0;
};

// What a closed standard input is said to be, wherever a command needs it.
inline constexpr const char* StandardInputClosed = "standard input is closed";

// Makes sure that no file the tool opens takes the place of standard input,
// output or error: on POSIX systems a standard descriptor that the process
// was started without gets /dev/null in its place, opened the wrong way
// round (input for writing, output and error for reading), so that reading
// or writing it fails as it did while it was closed. Called once, before
// anything is opened. Windows never hands a new file a standard handle:
// nothing is done there.
void HoldStandardDescriptors();

// Whether standard input can be read: false when the process was started
// without it. On POSIX systems that is no descriptor, or one open for
// writing only, as HoldStandardDescriptors puts in its place (a standard
// input open that way could not be read either); on Windows no valid
// handle.
bool StandardInputIsOpen();

bool IsTerminal(std::FILE* stream);

// Whether standard error can take the erase-line escape sequence, in
// which case the progress line uses it: on POSIX systems a terminal whose
// TERM is set and not "dumb"; on Windows a console that takes virtual
// terminal sequences once asked to (a console that refuses them still
// takes carriage returns, and `carriageReturns` says so).
bool StandardErrorTakesEscapes(bool& carriageReturns);

// The columns of the terminal that standard error shows, or 0 when it is
// none or does not say; on POSIX systems COLUMNS, when set, answers for a
// terminal that does not say.
std::size_t StandardErrorColumns();

// The POSIX side's rule for TERM (null when unset): a type that is set and
// not "dumb" takes the escapes.
bool TerminalTypeTakesEscapes(const char* term);

// A new file, readable by its owner only, for a copy of what the tool reads
// (standard input), which the library then opens by Path(); it is gone on
// every way out. On Linux it has no name (or loses it as soon as it is
// made) and is reached through /proc/self/fd, so that not even a kill
// leaves it behind; on Windows it is removed with the object, or when
// Ctrl-C, Ctrl-Break or a closed console ends the process.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file in the system's directory for temporary files.
  bool Create(std::string& error);
  // Appends `count` bytes; false with the reason.
  bool Write(const void* data, std::size_t count, std::string& error);
  // Ends the writing, so that the file can be opened for reading by Path().
  bool Finish(std::string& error);
  const std::filesystem::path& Path() const { return Name; }

 private:
  void Remove();

  std::intptr_t Handle = -1;  // a descriptor or a HANDLE; -1 for none
  std::filesystem::path Name;
  bool Named = false;  // Name is an entry of a directory, removed with the object
};

// The error the system gave the calling thread's last failed call (errno,
// or GetLastError on Windows); read it before anything else can change it.
std::error_code LastSystemError();

// The command line as UTF-8 arguments, whatever the console's code page;
// also sets the console's output to UTF-8 where it has a code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Keeps an interrupting signal (Ctrl-C, a hang-up, a plain kill) waiting
// while the object lives, so that what it guards ends with the old file or
// the new one and no temporary file beside it. On Windows nothing is held:
// Ctrl-C ends the process at once, and the temporary file may stay beside
// an untouched target.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> Before;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_PLATFORM_H_
