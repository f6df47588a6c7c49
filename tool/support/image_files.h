// Files inside disk images as the tool's commands take them: the same name,
// size and content hash as the same file on a disk, found through the same
// library code, and the same verdict.
#ifndef QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_
#define QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

// The digests chosen of files of images, every byte read through the
// image's reader from start to end, a piece at a time: FileDigester's
// digests for a file of an image. Keeps its digests and its buffer from
// file to file: one object a thread.
class ImageFileDigester {
 public:
  // crc64 among `chosen` is left out: the content hash is the
  // classification's.
  explicit ImageFileDigester(const std::vector<DigestAlgorithm>& chosen);

  // The digests of the `size` bytes of the file open in `reader`, in the
  // order chosen; false, with the reason, when the image cannot give them
  // or the system's library fails. `digests` is written only on success.
  bool Digest(ImageFileReader& reader, std::uint64_t size,
              std::vector<std::pair<DigestAlgorithm, DigestValue>>& digests, std::string& error);

 private:
  std::vector<std::pair<DigestAlgorithm, tool::Digest>> Digests;
  std::vector<std::uint8_t> Buffer;
};

// FileClassifier's answer for a file inside an image.
class ImageFileClassifier {
 public:
  explicit ImageFileClassifier(const std::vector<std::unique_ptr<OpenedDataBase>>& dataBases) : DataBases(dataBases) {}
  // Safe to call from several threads at once.
  FileVerdict Classify(const ImageFile& file) const;
  // The same verdict, with the digests of `digester`, on the same open of
  // the file. One digester a thread.
  FileVerdict Classify(const ImageFile& file, ImageFileDigester& digester) const;

 private:
  // A reader for one file, with the handles it opened for the files before:
  // as many are made as threads ask at once, and each is given back after
  // its file.
  std::unique_ptr<ImageFileReader> TakeReader() const;
  // Classify, with `digester`'s digests when it is not null.
  FileVerdict ClassifyWith(const ImageFile& file, ImageFileDigester* digester) const;
  void GiveBack(std::unique_ptr<ImageFileReader> reader) const;

  const std::vector<std::unique_ptr<OpenedDataBase>>& DataBases;
  mutable std::mutex PoolLock;
  mutable std::vector<std::unique_ptr<ImageFileReader>> Pool;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_IMAGE_FILES_H_
