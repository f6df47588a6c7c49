#include "tool/support/library.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fingerprint/content_hash.h"
#include "fingerprint/content_hash_of.h"
#include "io/file_reader.h"
#include "tool/core/data_base_verifier.h"
#include "tool/core/text_format.h"
#include "tool/support/file_bytes.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

bool ExamineFile(const fs::path& path, const LibraryString& libraryPath, ExaminedFile& examined, std::string& error) {
  FileReader reader;
  std::uint32_t size = 0;
  std::uint64_t fullSize = 0;
  if (!reader.Open(libraryPath.c_str(), size, fullSize)) {
    error = ExplainOpenFailure(path, LastSystemError());
    return false;
  }
  ExaminedFile result{size, std::nullopt, fullSize};
  ContentHash hash = 0;
  if (HashFileContentOfSize(reader, size, hash)) {
    result.Hash = hash;
  } else if (size <= WholeFileMaxSize) {
    // A file of this size is hashed whole: only a failed read leaves it
    // without a hash.
    error = reader.Size() != size ? "changed while it was read" : "read error";
    return false;
  }
  examined = result;
  return true;
}

namespace {

// The acceptance rule applied to the file's header and size; false, with
// the reason, for a file the tool does not use.
bool AcceptLayout(const fs::path& path, std::string& reason) {
  FileStart file;
  if (!file.Open(path, reason) || !file.ReadUpTo(HeaderSize, reason)) return false;
  const std::optional<Finding> refusal = UnusableLayout(DataBaseContents(file.Bytes(), file.Size()));
  if (!refusal) return true;
  reason = FindingText(*refusal);
  return false;
}

// The content hash's reader (see content_hash_of.h) over a file open for
// streaming: FileReader's answers, 32-bit positions below its limit and
// the low 32 bits of the size at the open, with reads that lie in the
// bytes streamed first taken from them. A read the system fails is kept,
// apart from a short read, which only says that the file is not as its
// header claims.
class StreamedFileReader {
 public:
  StreamedFileReader(InputFile& file, std::span<const std::uint8_t> head) : File(file), Head(head) {}

  bool IsOpen() const { return true; }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(File.Size()); }
  bool ReadAt(std::uint32_t position, void* destination, std::uint32_t byteCount) {
    if (position >= FileReader::PositionLimit || destination == nullptr) return false;
    if (position <= Head.size() && byteCount <= Head.size() - position) {
      if (byteCount != 0) std::memcpy(destination, Head.data() + position, byteCount);
      return true;
    }
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t done = 0; done < byteCount;) {
      std::size_t got = 0;
      if (!File.ReadAt(std::uint64_t{position} + done, out + done, byteCount - done, got, Failure)) return false;
      if (got == 0) return false;
      done += static_cast<std::uint32_t>(got);
    }
    return true;
  }
  const std::string& ReadFailure() const { return Failure; }

  alignas(64) std::uint8_t Buffer[FileReader::FileReaderBufferSize];

 private:
  InputFile& File;
  std::span<const std::uint8_t> Head;
  std::string Failure;
};

}  // namespace

const DigestValue* DigestedFile::Find(DigestAlgorithm algorithm) const {
  for (const auto& [named, value] : Digests) {
    if (named == algorithm) return &value;
  }
  return nullptr;
}

FileDigester::FileDigester(const std::vector<DigestAlgorithm>& chosen) {
  for (const DigestAlgorithm algorithm : chosen) {
    if (algorithm == DigestAlgorithm::Crc64) {
      WantsContentHash = true;
    } else {
      Digests.emplace_back(algorithm, Digest());
    }
  }
  if (!Digests.empty()) Buffer.resize(ReadSize);
}

bool FileDigester::Examine(const fs::path& path, DigestedFile& file, std::string& error) {
  InputFile input;
  if (!input.OpenRegular(path, error)) return false;
  for (auto& [algorithm, digest] : Digests) {
    if (!digest.Start(algorithm, error)) return false;
  }
  DigestedFile result;
  result.Size = input.Size();
  std::uint64_t offset = 0;
  bool first = true;
  for (;;) {
    // Without a digest nothing is streamed, and the content hash reads
    // what it needs.
    std::size_t got = 0;
    if (!Digests.empty() && !input.ReadAt(offset, Buffer.data(), Buffer.size(), got, error)) return false;
    if (first && WantsContentHash) {
      StreamedFileReader reader(input, std::span<const std::uint8_t>(Buffer.data(), got));
      const std::uint32_t size = reader.Size();
      ContentHash hash = 0;
      if (content_hash_of::HashFileContentOfSize(reader, size, hash)) {
        result.Hash = hash;
      } else if (!reader.ReadFailure().empty()) {
        error = reader.ReadFailure();
        return false;
      } else if (size <= WholeFileMaxSize) {
        // A file of this size is hashed whole: only a failed read leaves
        // it without a hash.
        error = got != size ? "changed while it was read" : "read error";
        return false;
      }
    }
    first = false;
    if (got == 0) break;
    for (auto& [algorithm, digest] : Digests) {
      if (!digest.Update(Buffer.data(), got)) {
        error = "the system's cryptographic library failed on " + std::string(DigestName(algorithm));
        return false;
      }
    }
    offset += got;
  }
  if (!Digests.empty()) result.Size = offset;
  for (auto& [algorithm, digest] : Digests) {
    DigestValue value;
    if (!digest.Finish(value)) {
      error = "the system's cryptographic library failed on " + std::string(DigestName(algorithm));
      return false;
    }
    result.Digests.emplace_back(algorithm, value);
  }
  file = std::move(result);
  return true;
}

namespace {

// A reader of a file of no bytes, as the content hash takes a reader.
struct EmptyFileReader {
  bool IsOpen() const { return true; }
  std::uint32_t Size() const { return 0; }
  bool ReadAt(std::uint32_t position, void*, std::uint32_t byteCount) { return position == 0 && byteCount == 0; }
  alignas(64) std::uint8_t Buffer[FileReader::FileReaderBufferSize];
};

}  // namespace

std::uint64_t EmptyFileContentHash() {
  static const std::uint64_t hash = [] {
    const auto reader = std::make_unique<EmptyFileReader>();  // its buffer is 64 KiB
    ContentHash value = 0;
    content_hash_of::HashFileContentOfSize(*reader, 0, value);
    return value;
  }();
  return hash;
}

bool OpenedDataBase::Open(const fs::path& path, std::string& reason) {
  FilePath = path;
  LibraryString libraryPath;
  if (!ToLibraryPath(path, libraryPath, reason) || !AcceptLayout(path, reason)) return false;
  if (!Handle->Open(libraryPath.c_str())) {
    Handle->Close();  // as OpenDiskDataBase leaves nothing of a failed open
    // The layout was sound a moment ago: either the file changed since, or
    // the key table could not be had.
    if (AcceptLayout(path, reason))
      reason = "its header and areas are sound, but its name key table could not be read into memory";
    return false;
  }
  return true;
}

std::optional<std::string> OpenedDataBase::PackageName(std::uint32_t index) const {
  WideChar name[PackageNameCapacity];
  if (!Handle->ReadPackageName(index, name, PackageNameCapacity)) return std::nullopt;
  const LibraryString text(name);
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::optional<ContentMatch> OpenedDataBase::FindHash(std::uint64_t hash) const {
  // No tag is above 255, so a tag still at this value was never written.
  constexpr std::uint32_t NoTag = 0xFFFFFFFFu;
  std::uint32_t tag = NoTag;
  WideChar name[PackageNameCapacity];
  name[0] = 0;
  if (Handle->FindFileRecord(hash, &tag, name, PackageNameCapacity)) {
    const LibraryString text(name);
    return ContentMatch{tag, Utf16ToUtf8(std::u16string(text.begin(), text.end())), true};
  }
  // A failed search writes the tag only for a record that was found but
  // whose package name could not be read.
  if (tag != NoTag) return ContentMatch{tag, "", false};
  return std::nullopt;
}

bool SizeOfFile(const fs::path& path, std::uint32_t& size, std::string& error) {
  std::error_code failure;
  const std::uintmax_t fullSize = fs::file_size(path, failure);
  if (failure) {
    error = ExplainOpenFailure(path, failure);
    return false;
  }
  size = static_cast<std::uint32_t>(fullSize);  // the low 32 bits, as the name key takes them
  return true;
}

std::string ExplainOpenFailure(const fs::path& path, std::error_code openError) {
  // Running out of descriptors or memory says nothing about the file itself.
  if (openError == std::errc::too_many_files_open || openError == std::errc::too_many_files_open_in_system ||
      openError == std::errc::not_enough_memory) {
    return openError.message();
  }
  std::error_code failure;
  const fs::file_status status = fs::status(path, failure);
  if (!fs::exists(status)) return failure ? failure.message() : openError.message();
  if (fs::is_directory(status)) return "is a directory";
  if (!fs::is_regular_file(status)) return "not a regular file";
  return openError ? openError.message() : "cannot open";
}

std::string CannotUseDataBase(std::string_view name, const std::string& reason) {
  return "cannot use database " + ShownName(name) + ": " + reason;
}

bool OpenDataBases(const std::vector<std::string>& names, std::vector<std::unique_ptr<OpenedDataBase>>& opened,
                   std::string& fault) {
  for (const std::string& name : names) {
    auto dataBase = std::make_unique<OpenedDataBase>();
    std::string reason;
    if (!dataBase->Open(PathFromUtf8(name), reason)) {
      fault = CannotUseDataBase(name, reason);
      return false;
    }
    opened.push_back(std::move(dataBase));
  }
  return true;
}

}  // namespace quillon::tool
