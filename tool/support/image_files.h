// Files inside disk images as the tool's commands take them: the same name,
// size and content hash as the same file on a disk, found through the same
// library code, and the same verdict.
#ifndef QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_
#define QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tool/support/disk_image.h"
#include "tool/support/library.h"
#include "tool/support/scanner.h"

namespace quillon::tool {

// Reads `file` through `reader`: `name`, its name as the name key takes it,
// and what one open tells of it. False, with `error` set, when its name
// cannot be converted or the image cannot give its bytes (a file that has
// no content hash is not an error).
bool ExamineImageFile(const ImageFile& file, ImageFileReader& reader, LibraryString& name, ExaminedFile& examined,
                      std::string& error);

// FileClassifier's answer for a file inside an image.
class ImageFileClassifier {
 public:
  explicit ImageFileClassifier(const std::vector<std::unique_ptr<OpenDataBase>>& dataBases) : DataBases(dataBases) {}
  // Safe to call from several threads at once.
  FileVerdict Classify(const ImageFile& file) const;

 private:
  // A reader for one file, with the handles it opened for the files before:
  // as many are made as threads ask at once, and each is given back after
  // its file.
  std::unique_ptr<ImageFileReader> TakeReader() const;
  void GiveBack(std::unique_ptr<ImageFileReader> reader) const;

  const std::vector<std::unique_ptr<OpenDataBase>>& DataBases;
  mutable std::mutex PoolLock;
  mutable std::vector<std::unique_ptr<ImageFileReader>> Pool;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_
