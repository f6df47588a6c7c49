/*
 * Examines and classifies files inside disk images. Classify takes a reader from the pool,
 * ExamineImageFile opens the file and hashes it, and a digester, if given, reads it again on the
 * same open; the reader then goes back and the databases are asked. Threads share the pool under
 * its lock, while a digester serves one thread.
 */
#include "tool/support/image_files.h"

#include <algorithm>

#include "fingerprint/content_hash_of.h"

namespace quillon::tool {

bool ExamineImageFile(const ImageFile& file, ImageFileReader& reader, LibraryString& name, ExaminedFile& examined,
                      std::string& error) {
  LibraryString converted;
  // The name is converted into a local first, so a name that cannot be converted costs no open,
  // and `name` and `examined` stay untouched on failure.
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
  // A file without a hash gets nullopt, so that the initial 0 is not taken for one. The full size
  // goes in beside the 32-bit one.
  examined = ExaminedFile{size, hashed ? std::optional<std::uint64_t>(hash) : std::nullopt, file.Size};
  return true;
}

std::unique_ptr<ImageFileReader> ImageFileClassifier::TakeReader() const {
  {
    // The lock covers only the pool; a new reader is made after its release, so other threads need
    // not wait for that.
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
  // Closed before it enters the pool, so a pooled reader has no file open and the lock is not held
  // meanwhile.
  reader->Close();
  const std::lock_guard<std::mutex> hold(PoolLock);
  Pool.push_back(std::move(reader));
}

ImageFileDigester::ImageFileDigester(const std::vector<DigestAlgorithm>& chosen) {
  for (const DigestAlgorithm algorithm : chosen) {
    if (algorithm != DigestAlgorithm::Crc64) Digests.emplace_back(algorithm, tool::Digest());
  }
  if (!Digests.empty()) Buffer.resize(FileDigester::ReadSize);
}

bool ImageFileDigester::Digest(ImageFileReader& reader, std::uint64_t size,
                               std::vector<std::pair<DigestAlgorithm, DigestValue>>& digests, std::string& error) {
  // The digests outlive a file, so each is started anew, even one that a failed file left
  // unfinished.
  for (auto& [algorithm, digest] : Digests) {
    if (!digest.Start(algorithm, error)) return false;
  }
  const auto failedOn = [&](DigestAlgorithm algorithm) {
    error = "the system's cryptographic library failed on " + std::string(DigestName(algorithm));
    return false;
  };
  // The last piece is what remains: a buffer of 4 bytes would read 10 as 4, 4 and 2. Without
  // digests the buffer is empty and pieces would be 0 bytes long, so the loop must not run then.
  for (std::uint64_t offset = 0; offset < size && !Digests.empty();) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(Buffer.size(), size - offset));
    if (!reader.ReadFrom(offset, Buffer.data(), piece)) {
      error = reader.Failure().empty() ? "the file ends before its size in the image" : reader.Failure();
      return false;
    }
    for (auto& [algorithm, digest] : Digests) {
      if (!digest.Update(Buffer.data(), piece)) return failedOn(algorithm);
    }
    offset += piece;
  }
  std::vector<std::pair<DigestAlgorithm, DigestValue>> values;
  for (auto& [algorithm, digest] : Digests) {
    DigestValue value;
    if (!digest.Finish(value)) return failedOn(algorithm);
    values.emplace_back(algorithm, value);
  }
  digests = std::move(values);
  return true;
}

FileVerdict ImageFileClassifier::Classify(const ImageFile& file) const { return ClassifyWith(file, nullptr); }

FileVerdict ImageFileClassifier::Classify(const ImageFile& file, ImageFileDigester& digester) const {
  return ClassifyWith(file, &digester);
}

FileVerdict ImageFileClassifier::ClassifyWith(const ImageFile& file, ImageFileDigester* digester) const {
  FileVerdict verdict;
  LibraryString name;
  ExaminedFile examined;
  std::vector<std::pair<DigestAlgorithm, DigestValue>> digests;
  std::unique_ptr<ImageFileReader> reader = TakeReader();
  // The verdict is the one without digests: they are read after it.
  const bool examinedWell = ExamineImageFile(file, *reader, name, examined, verdict.Error) &&
                            (digester == nullptr || digester->Digest(*reader, file.Size, digests, verdict.Error));
  // Given back on success and failure alike, and before the databases are asked, so another thread
  // can use it meanwhile.
  GiveBack(std::move(reader));
  if (!examinedWell) {
    // A failed digest also ends here, even though the content hash was found.
    verdict.Kind = Verdict::Unreadable;
    return verdict;
  }
  // This replaces the whole verdict, so the digests can only be added afterwards.
  verdict = ClassifyExamined(DataBases, name, examined);
  verdict.Digests = std::move(digests);
  return verdict;
}

}  // namespace quillon::tool
