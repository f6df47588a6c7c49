// Classifies files against one or more open databases: known by content,
// by name and size, unknown, or unreadable.
#ifndef QUILLON_TOOL_SUPPORT_SCANNER_H_
#define QUILLON_TOOL_SUPPORT_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool/support/library.h"

namespace quillon::tool {

enum class Verdict { Content, Name, Unknown, Unreadable };

const char* VerdictName(Verdict verdict);

struct FileVerdict {
  Verdict Kind = Verdict::Unknown;
  std::uint32_t Tag = 0;
  std::string Package;
  bool PackageReadable = true;
  std::size_t DataBase = 0;  // which database knows the file
  std::string Error;         // why an unreadable file could not be read
  // What the open that classified a file that could be read told of it:
  // its full size, its content hash where it has one, and the digests
  // asked for (none unless asked), in the order asked.
  std::uint64_t Size = 0;
  std::optional<std::uint64_t> Hash;
  std::vector<std::pair<DigestAlgorithm, DigestValue>> Digests;
};

// A file is known by content when any database lists its content hash, else
// by name when any lists its name and size; the first database that knows
// it, in the order given, is the one reported. `name` is the file's path or
// name as the name key takes it; `examined` what one open of it told. Safe
// to call from several threads at once.
FileVerdict ClassifyExamined(const std::vector<std::unique_ptr<OpenedDataBase>>& dataBases, const LibraryString& name,
                             const ExaminedFile& examined);

// ClassifyExamined on a file on disk, examined by the library's reader.
class FileClassifier {
 public:
  explicit FileClassifier(const std::vector<std::unique_ptr<OpenedDataBase>>& dataBases) : DataBases(dataBases) {}
  // Safe to call from several threads at once.
  FileVerdict Classify(const std::filesystem::path& path) const;
  // The same verdict, with the digests of `digester` (which has crc64
  // among its choice, for the content hash) from the same open and one
  // read of the whole file. One digester a thread.
  FileVerdict Classify(const std::filesystem::path& path, FileDigester& digester) const;

 private:
  const std::vector<std::unique_ptr<OpenedDataBase>>& DataBases;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_SCANNER_H_
