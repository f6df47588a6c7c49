#include "tool/support/image_files.h"

#include "fingerprint/content_hash_of.h"

namespace quillon::tool {

bool ExamineImageFile(const ImageFile& file, ImageFileReader& reader, LibraryString& name, ExaminedFile& examined,
                      std::string& error) {
  LibraryString converted;
  if (!ToLibraryPath(PathFromUtf8(file.Name), converted, error)) return false;
  if (!reader.Open(file, error)) return false;
  const std::uint32_t size = reader.Size();
  ContentHash hash = 0;
  const bool hashed = content_hash_of::HashFileContentOfSize(reader, size, hash);
  // As on disk, a file hashed whole has a hash unless a read failed; a
  // sampled one may have none, but a read the image could not serve is an
  // error all the same.
  if (!hashed && (size <= WholeFileMaxSize || !reader.Failure().empty())) {
    error = reader.Failure().empty() ? "read error" : reader.Failure();
    return false;
  }
  name = std::move(converted);
  examined = ExaminedFile{size, hashed ? std::optional<std::uint64_t>(hash) : std::nullopt, file.Size};
  return true;
}

std::unique_ptr<ImageFileReader> ImageFileClassifier::TakeReader() const {
  {
    const std::lock_guard<std::mutex> hold(PoolLock);
    if (!Pool.empty()) {
      std::unique_ptr<ImageFileReader> reader = std::move(Pool.back());
      Pool.pop_back();
      return reader;
    }
  }
  return std::make_unique<ImageFileReader>();  // its buffer is 64 KiB
}

void ImageFileClassifier::GiveBack(std::unique_ptr<ImageFileReader> reader) const {
  reader->Close();
  const std::lock_guard<std::mutex> hold(PoolLock);
  Pool.push_back(std::move(reader));
}

FileVerdict ImageFileClassifier::Classify(const ImageFile& file) const {
  FileVerdict verdict;
  LibraryString name;
  ExaminedFile examined;
  std::unique_ptr<ImageFileReader> reader = TakeReader();
  const bool examinedWell = ExamineImageFile(file, *reader, name, examined, verdict.Error);
  GiveBack(std::move(reader));
  if (!examinedWell) {
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  return ClassifyExamined(DataBases, name, examined);
}

}  // namespace quillon::tool
