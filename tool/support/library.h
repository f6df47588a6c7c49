// The library as the tool uses it: a database held by the core's handle,
// the object behind the public calls, and files examined with the core's
// reader, so that every answer is the one the public calls give (the same
// functions, the same probes) while one open of a file serves both its
// hash and its size.
#ifndef QUILLON_TOOL_SUPPORT_LIBRARY_H_
#define QUILLON_TOOL_SUPPORT_LIBRARY_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "database/disk_data_base.h"
#include "tool/support/digest.h"
#include "tool/support/platform.h"

namespace quillon::tool {

// The longest package name the library hands out (one character for each
// byte of a stored name it reads) and its terminator.
constexpr std::uint32_t PackageNameCapacity = MaxPackageNameBytes + 1;

struct ContentMatch {
  std::uint32_t Tag = 0;
  std::string Package;  // UTF-8; empty when the name cannot be read
  bool PackageReadable = true;
};

// What one open of a file tells: the low 32 bits of its size, as the name
// key takes them, its full size, and its content hash when it has one.
struct ExaminedFile {
  std::uint32_t Size = 0;
  std::optional<std::uint64_t> Hash;
  std::uint64_t FullSize = 0;
};

// Opens `path` once with the library's reader and hashes it on that open.
// False, with the reason, when the file cannot be opened or read: such a
// file is never taken for one that has no content hash. `path` is `libraryPath`
// as the system names it, for the reason only.
bool ExamineFile(const std::filesystem::path& path, const LibraryString& libraryPath, ExaminedFile& examined,
                 std::string& error);

// What one open of a file and one read of it from start to end tell: the
// bytes read, a value for each digest chosen, and the content hash, when
// chosen, where the file has one.
struct DigestedFile {
  // The bytes read and digested; the size at the open when no digest of
  // the whole file was chosen.
  std::uint64_t Size = 0;
  std::optional<std::uint64_t> Hash;
  std::vector<std::pair<DigestAlgorithm, DigestValue>> Digests;  // in the order chosen, without crc64

  // The value of `algorithm`, or nullptr (for crc64, and for one not chosen).
  const DigestValue* Find(DigestAlgorithm algorithm) const;
};

// ExamineFile with digests: opens a file once and reads it once, start to
// end, in pieces of ReadSize through every digest chosen; the content hash
// (crc64 among the choice) is taken on the same open, with its reads served
// from the first piece where they lie in it, so that a small file is read
// once, and with the same answer as ExamineFile. Keeps its digests and its
// buffer from file to file: one object a thread.
class FileDigester {
 public:
  static constexpr std::size_t ReadSize = std::size_t{256} << 10;

  explicit FileDigester(const std::vector<DigestAlgorithm>& chosen);

  // False, with the reason, when the file cannot be opened or read, or the
  // system's library fails on a digest; `file` is written only on success.
  // A file whose content hash is chosen and that is small enough to be
  // hashed whole is an error, as in ExamineFile, when that hash fails.
  bool Examine(const std::filesystem::path& path, DigestedFile& file, std::string& error);

 private:
  bool WantsContentHash = false;
  std::vector<std::pair<DigestAlgorithm, Digest>> Digests;
  std::vector<std::uint8_t> Buffer;
};

// The content hash of an empty file, as the format defines it: the hash of
// no bytes, taken once through the library's own hash. A file of NUL bytes
// alone (up to 16 KiB) has it too, the CRC starting at 0. Every such file
// has this one value, so it tells of no package.
std::uint64_t EmptyFileContentHash();

// One open database, closed with the object.
class OpenedDataBase {
 public:
  // Opens `path` when the tool's acceptance rule (UnusableLayout) takes it:
  // its header and areas are checked before the library opens it. On
  // failure `reason` says why, in the words the sorted-table reader uses.
  bool Open(const std::filesystem::path& path, std::string& reason);

  const std::filesystem::path& Path() const { return FilePath; }
  std::uint32_t FilesCount() const { return Handle->GetFilesCount(); }
  std::uint32_t PackagesCount() const { return Handle->GetPackagesCount(); }
  std::optional<std::string> PackageName(std::uint32_t index) const;

  // The lookups of FindDiskDataBaseRecord and FileExistsInDataBase once the
  // file is examined. May be called from several threads at once.
  std::optional<ContentMatch> FindHash(std::uint64_t hash) const;
  bool KnowsName(const LibraryString& path, std::uint32_t fileSize) const {
    return Handle->FindNameKeyOfFile(path.c_str(), fileSize);
  }

 private:
  std::unique_ptr<DiskDataBase> Handle = std::make_unique<DiskDataBase>();
  std::filesystem::path FilePath;
};

// Why the library's reader could not open `path`, given the system's error
// of that open: a shortage of descriptors or memory as it is, else what the
// name is (missing, a directory, not a regular file).
std::string ExplainOpenFailure(const std::filesystem::path& path, std::error_code openError);

// Why a file has no content hash, where every command says it.
inline constexpr const char* NoContentHashReason =
    "no content hash: larger than 16 KiB and not a Windows executable whose entry point lies in a section "
    "(a resource-only DLL, whose entry point is 0, has none)";

// A file's size, the low 32 bits as the name key uses them; `error` names
// the reason when there is none, in ExplainOpenFailure's words.
bool SizeOfFile(const std::filesystem::path& path, std::uint32_t& size, std::string& error);

// The one wording of a database that a command will not use, whichever
// command meets it and whatever the fault: "cannot use database NAME:
// REASON", `name` as the user gave it.
std::string CannotUseDataBase(std::string_view name, const std::string& reason);

// Opens the databases `names` (as the user gave them) in their order into
// `opened`; at the first that does not open, false, with `fault` in
// CannotUseDataBase's words.
bool OpenDataBases(const std::vector<std::string>& names, std::vector<std::unique_ptr<OpenedDataBase>>& opened,
                   std::string& fault);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_LIBRARY_H_
