// The library as the tool uses it: through its public C interface only.
#ifndef QUILLON_TOOL_SUPPORT_LIBRARY_H_
#define QUILLON_TOOL_SUPPORT_LIBRARY_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quillon/quillon.h"
#include "tool/support/platform.h"

namespace quillon::tool {

// The longest package name the library hands out (256 characters) and its
// terminator.
constexpr std::uint32_t PackageNameCapacity = 257;

struct ContentMatch {
  std::uint32_t Tag = 0;
  std::string Package;        // UTF-8; empty when the name cannot be read
  bool PackageReadable = true;
};

// One open database handle, closed with the object.
class OpenDataBase {
 public:
  OpenDataBase() = default;
  ~OpenDataBase() { CloseDiskDataBase(Handle); }
  OpenDataBase(const OpenDataBase&) = delete;
  OpenDataBase& operator=(const OpenDataBase&) = delete;

  // Opens `path`; on failure `error` says why, found by reading the file,
  // since the library gives no reason.
  bool Open(const std::filesystem::path& path, std::string& error);

  const std::filesystem::path& Path() const { return FilePath; }
  std::uint32_t FilesCount() const { return GetFilesCount(Handle); }
  std::uint32_t PackagesCount() const { return GetPackagesCount(Handle); }
  std::optional<std::string> PackageName(std::uint32_t index) const;

  // May be called from several threads at once.
  std::optional<ContentMatch> FindContent(const LibraryString& path) const;
  bool KnowsName(const LibraryString& path, std::uint32_t fileSize) const {
    return FileExistsInDataBase(Handle, path.c_str(), fileSize) == 1;
  }

 private:
  QuillonDiskDataBase* Handle = nullptr;
  std::filesystem::path FilePath;
};

// The content hash of a file through the library; nullopt when the file has
// none or cannot be read.
std::optional<std::uint64_t> HashOfFile(const LibraryString& path);

// Why a file has no content hash, where every command says it.
inline constexpr const char* NoContentHashReason =
    "no content hash: larger than 16 KiB and not a Windows executable whose entry point lies in a section "
    "(a resource-only DLL, whose entry point is 0, has none)";

// A regular file's size, the low 32 bits as the name key uses them; `error`
// names the reason when there is none ("is a directory", "not a regular
// file", or the system's).
bool SizeOfFile(const std::filesystem::path& path, std::uint32_t& size, std::string& error);

// A file's size, as the name key uses it, and whether it can be opened for
// reading; `error` names the reason when not.
bool ProbeFile(const std::filesystem::path& path, std::uint32_t& size, std::string& error);

// Why a database file cannot be used: read failures, or the first fault of
// its format.
std::string ExplainUnusableDataBase(const std::filesystem::path& path);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_LIBRARY_H_
