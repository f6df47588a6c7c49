// Disk images in a build without The Sleuth Kit: every image is refused,
// with the reason.
#include "tool/support/disk_image.h"

namespace quillon::tool {

class ImageVolume {};

bool DiskImagesSupported() { return false; }
const char* DiskImagesUnsupportedReason() {
  return "this build of quillon reads no disk images: it was built without The Sleuth Kit";
}

void DiskImageWalker::Walk(const std::string&, const std::string& shown) {
  // Only the image is named, since no partition or path was reached; no file is visited and the
  // skip counts stay at zero.
  OnError({shown, "", ""}, DiskImagesUnsupportedReason());
}

// Both types must be complete before the constructor and destructor below, because the unique_ptr
// members delete them there.
struct ImageFileReader::Open_ {};
struct ImageFileReader::Reopened_ {};

ImageFileReader::ImageFileReader() = default;
ImageFileReader::~ImageFileReader() = default;

bool ImageFileReader::Open(const ImageFile&, std::string& error) {
  error = DiskImagesUnsupportedReason();
  return false;
}
bool ImageFileReader::IsOpen() const { return false; }
void ImageFileReader::Close() {}
bool ImageFileReader::ReadAt(std::uint32_t, void*, std::uint32_t) { return false; }
bool ImageFileReader::ReadFrom(std::uint64_t, void*, std::size_t) { return false; }
std::uint32_t ImageFileReader::Size() const { return 0; }
// Sets the count even though the read fails, so a caller never finds a stale one.
bool ImageFileReader::ReadPart(std::uint64_t, void*, std::size_t, std::size_t& got) {
  got = 0;
  return false;
}

}  // namespace quillon::tool
