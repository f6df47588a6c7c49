#include "tool/support/library.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "tool/core/data_base_verifier.h"
#include "tool/support/file_bytes.h"

namespace quillon::tool {

namespace fs = std::filesystem;

bool OpenDataBase::Open(const fs::path& path, std::string& error) {
  FilePath = path;
  LibraryString libraryPath;
  if (!ToLibraryPath(path, libraryPath, error)) return false;
  Handle = OpenDiskDataBase(libraryPath.c_str());
  if (Handle == nullptr) {
    error = ExplainUnusableDataBase(path);
    return false;
  }
  return true;
}

std::optional<std::string> OpenDataBase::PackageName(std::uint32_t index) const {
  QuillonChar name[PackageNameCapacity];
  if (GetPackageName(Handle, index, name, PackageNameCapacity) != 1) return std::nullopt;
  const LibraryString text(name);
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::optional<ContentMatch> OpenDataBase::FindContent(const LibraryString& path) const {
  // No tag is above 255, so a tag still at this value was never written.
  constexpr std::uint32_t NoTag = 0xFFFFFFFFu;
  std::uint32_t tag = NoTag;
  QuillonChar name[PackageNameCapacity];
  name[0] = 0;
  if (FindDiskDataBaseRecord(Handle, path.c_str(), &tag, name, PackageNameCapacity) == 1) {
    const LibraryString text(name);
    return ContentMatch{tag, Utf16ToUtf8(std::u16string(text.begin(), text.end())), true};
  }
  // A failed call writes the tag only for a record that was found but whose
  // package name could not be read; any other failure leaves it alone, so
  // the file is hashed and searched once whatever the answer.
  if (tag != NoTag) return ContentMatch{tag, "", false};
  return std::nullopt;
}

std::optional<std::uint64_t> HashOfFile(const LibraryString& path) {
  std::uint64_t hash = 0;
  if (FileToHash(path.c_str(), &hash) != 1) return std::nullopt;
  return hash;
}

bool SizeOfFile(const fs::path& path, std::uint32_t& size, std::string& error) {
  // The library opens regular files only; for anything else, the error says
  // what the name is. Only a failed size query asks for the file's kind.
  std::error_code failure;
  const std::uintmax_t fullSize = fs::file_size(path, failure);
  if (failure) {
    std::error_code statusFailure;
    const fs::file_status status = fs::status(path, statusFailure);
    if (statusFailure || !fs::exists(status)) {
      error = failure.message();
    } else {
      error = fs::is_directory(status) ? "is a directory" : "not a regular file";
    }
    return false;
  }
  size = static_cast<std::uint32_t>(fullSize);  // the low 32 bits, as the name key takes them
  return true;
}

bool ProbeFile(const fs::path& path, std::uint32_t& size, std::string& error) {
  std::uint32_t fileSize = 0;
  if (!SizeOfFile(path, fileSize, error)) return false;
  std::ifstream in;
  if (!OpenForReading(path, in, error)) return false;
  size = fileSize;
  return true;
}

std::string ExplainUnusableDataBase(const fs::path& path) {
  // The open fails on faults of the header and of where the areas lie; the
  // header and the file's size show each of them.
  FileStart file;
  std::string error;
  if (!file.Open(path, error) || !file.ReadUpTo(HeaderSize, error)) return error;
  const std::vector<Finding> findings = VerifyLayout(DataBaseImage(file.Bytes(), file.Size()));
  if (!findings.empty()) return findings.front().Message;
  return "the library cannot open it";
}

}  // namespace quillon::tool
