// Files inside disk images as the tool's commands take them: the same name,
// size and content hash as the same file on a disk, found through the same
// library code. The library's C interface looks content up by a path alone,
// so a hash computed here is looked up on the library's own database code,
// opened a second time beside the handle.
#ifndef QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_
#define QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/disk_data_base.h"
#include "fingerprint/content_hash.h"
#include "tool/support/disk_image.h"
#include "tool/support/library.h"
#include "tool/support/scanner.h"

namespace quillon::tool {

// What a database needs of a file: its name as the name key takes it, the
// low 32 bits of its size, and its content hash when it has one.
struct ImageFileFacts {
  LibraryString Name;
  std::uint32_t Size = 0;
  std::optional<ContentHash> Hash;
};

// Reads `file` through `reader`. False, with `error` set, when its name
// cannot be converted or the image cannot give its bytes (a file that has
// no content hash is not an error).
bool ExamineImageFile(const ImageFile& file, ImageFileReader& reader, ImageFileFacts& facts, std::string& error);

// Content lookups by hash on one database.
class RecordSearch {
 public:
  bool Open(const std::filesystem::path& path, std::string& error);
  // May be called from several threads at once.
  std::optional<ContentMatch> Find(ContentHash hash) const;

 private:
  DiskDataBase DataBase;
};

// FileClassifier's answer for a file inside an image: content beats name,
// and the first database that knows the file is reported.
class ImageFileClassifier {
 public:
  // `searches` holds one search for each of `dataBases`, in the same order.
  ImageFileClassifier(const std::vector<std::unique_ptr<OpenDataBase>>& dataBases,
                      const std::vector<std::unique_ptr<RecordSearch>>& searches)
      : DataBases(dataBases), Searches(searches) {}
  // Safe to call from several threads at once.
  FileVerdict Classify(const ImageFile& file) const;

 private:
  const std::vector<std::unique_ptr<OpenDataBase>>& DataBases;
  const std::vector<std::unique_ptr<RecordSearch>>& Searches;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_
