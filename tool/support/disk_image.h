// Disk images read without mounting them: the volumes of an image (each
// partition that holds a file system, or the file system that fills the
// image), the files of each volume's file system, and a reader of one file's
// bytes that reads as the library's FileReader reads a file on disk. The
// image is only ever read.
//
// The Sleuth Kit does the reading (raw and split raw images, E01, VMDK, VHD
// and AFF; MBR and GPT partition tables; NTFS, FAT, exFAT, ext2/3/4, HFS+,
// ISO 9660 and more). It stays behind this header; a build without it
// (disk_image_absent.cpp) refuses every image with the reason.
#ifndef QUILLON_TOOL_SUPPORT_DISK_IMAGE_H_
#define QUILLON_TOOL_SUPPORT_DISK_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "io/file_reader.h"

namespace quillon::tool {

// Whether this build reads disk images; when not, why (for the help).
bool DiskImagesSupported();
const char* DiskImagesUnsupportedReason();

// Which volumes of an image to walk, and which files.
struct ImageChoice {
  std::optional<unsigned> Partition;    // the Nth partition that holds sectors, from 1
  std::optional<std::uint64_t> Offset;  // a file system starting at this byte
  bool Deleted = false;                 // also deleted files whose content is still there
};

// Where something is: the image as named by the user, the partition ("p2",
// "@1048576" for a chosen offset, empty when the file system fills the image)
// and the path inside the file system ("/dir/name", empty for the image or
// the partition itself).
struct ImageLocation {
  std::string Image;
  std::string Partition;
  std::string Path;

  // image:partition:/path, leaving out the parts that are empty.
  std::string Display() const {
    std::string shown = Image;
    if (!Partition.empty()) shown += ":" + Partition;
    if (!Path.empty()) shown += ":" + Path;
    return shown;
  }
};

class ImageVolume;  // one open file system of an image

// A regular file found by the walk.
struct ImageFile {
  std::shared_ptr<const ImageVolume> Volume;  // keeps the image open
  std::uint64_t Address = 0;                  // the file's metadata address
  ImageLocation Location;
  std::string Name;        // the last part of the path, as stored (UTF-8 where the file system says)
  std::uint64_t Size = 0;  // the full size
  bool Deleted = false;
};

// What a walk left out, by reason.
struct ImageSkips {
  std::size_t Deleted = 0;             // deleted files not asked for (--deleted)
  std::size_t DeletedContentGone = 0;  // deleted files whose content cannot be read any more
  std::size_t NotRegular = 0;          // links, devices, pipes, sockets
  std::size_t FileSystemOwn = 0;       // the file system's own files (NTFS's $MFT and kin, FAT's tables)
  std::size_t EmptyVolumes = 0;        // partitions without a file system that can be read

  std::size_t Total() const { return Deleted + DeletedContentGone + NotRegular + FileSystemOwn; }
};

// Walks every chosen volume of an image: each directory in name order,
// each subdirectory where it sorts, as the walk of a tree on disk.
class DiskImageWalker {
 public:
  using FileVisitor = std::function<void(ImageFile)>;
  // What could not be read: the image, a partition, a directory.
  using ErrorVisitor = std::function<void(const ImageLocation&, const std::string& reason)>;
  // A partition that holds no file system, or another thing worth a warning.
  using NoteVisitor = std::function<void(const ImageLocation&, const std::string& note)>;

  DiskImageWalker(ImageChoice choice, FileVisitor onFile, ErrorVisitor onError, NoteVisitor onNote)
      : Choice(choice), OnFile(std::move(onFile)), OnError(std::move(onError)), OnNote(std::move(onNote)) {}

  // `image` is the path as the user gave it (split raw and E01 images by
  // their first segment); `shown` is how reports name it.
  void Walk(const std::string& image, const std::string& shown);

  const ImageSkips& Skipped() const { return Skips; }

 private:
  ImageChoice Choice;
  FileVisitor OnFile;
  ErrorVisitor OnError;
  NoteVisitor OnNote;
  ImageSkips Skips;
};

// The bytes of one file of an image, read as the library reads a file on
// disk: a 32-bit size (the low 32 bits of the full size), positions of 2^31
// or more never reached, reads of an exact count that fail when the file
// ends first. Reads past what the image holds fail too, and Failure() then
// says why. One reader is for one thread at a time.
class ImageFileReader {
 public:
  ImageFileReader();
  ~ImageFileReader();
  ImageFileReader(const ImageFileReader&) = delete;
  ImageFileReader& operator=(const ImageFileReader&) = delete;

  // Opens `file`, closing what was open; false with `error` set when the
  // image cannot give the file.
  bool Open(const ImageFile& file, std::string& error);
  bool IsOpen() const;
  void Close();

  // Reads exactly `byteCount` bytes from the absolute `position`, as
  // FileReader::ReadAt.
  bool ReadAt(std::uint32_t position, void* destination, std::uint32_t byteCount);
  std::uint32_t Size() const;
  // Reads exactly `byteCount` bytes from `position`, anywhere in the file
  // (no 32-bit limit), for a digest of every byte: false when the file
  // ends first or, with Failure() set, when the image cannot give them.
  bool ReadFrom(std::uint64_t position, void* destination, std::size_t byteCount);

  // The whole file, past what the library's reader reaches: its full size,
  // and reads of up to `byteCount` bytes from any `position`, for a copy of
  // every byte. `got` is how many were read, 0 only at the end of the file;
  // false, with Failure() set, when the image cannot give the bytes.
  std::uint64_t WholeSize() const { return FullSize; }
  bool ReadPart(std::uint64_t position, void* destination, std::size_t byteCount, std::size_t& got);

  // Why the last failed read failed, when the image could not give bytes
  // that the file has; empty after a read that only ran past the end.
  const std::string& Failure() const { return ReadFailure; }

  // Scratch space, as the FileReader's.
  alignas(64) std::uint8_t Buffer[FileReader::FileReaderBufferSize];

 private:
  struct Open_;
  struct Reopened_;                // the volume of the last file, opened for this reader alone
  std::unique_ptr<Reopened_> Own;  // declared first: closed after the file open on it
  std::unique_ptr<Open_> File;
  std::uint64_t FullSize = 0;
  std::string ReadFailure;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_DISK_IMAGE_H_
