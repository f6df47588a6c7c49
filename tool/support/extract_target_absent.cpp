// Extraction in a build that reads no disk images (the Windows tool): there
// is nothing to extract, and every directory is refused with the reason.
#include "tool/support/extract_target.h"

namespace quillon::tool {

ExtractedFile::~ExtractedFile() = default;
void ExtractedFile::Discard() {}
void ExtractedFile::CloseDirectory() {}
bool ExtractedFile::Write(const std::uint8_t*, std::size_t, std::string& error) {
  error = DiskImagesUnsupportedReason();
  return false;
}
bool ExtractedFile::Finish(std::string& error) {
  error = DiskImagesUnsupportedReason();
  return false;
}

ExtractTarget::~ExtractTarget() = default;
void ExtractTarget::CloseCached() {}
std::string ExtractTarget::Refusal(const std::filesystem::path&) { return DiskImagesUnsupportedReason(); }
bool ExtractTarget::Open(const std::filesystem::path&, std::string& error) {
  error = DiskImagesUnsupportedReason();
  return false;
}
int ExtractTarget::DirectoryOf(const std::vector<std::string>&, std::string& error) {
  error = DiskImagesUnsupportedReason();
  return -1;
}
bool ExtractTarget::Create(const std::vector<std::string>&, ExtractedFile&, std::string& error) {
  error = DiskImagesUnsupportedReason();
  return false;
}

}  // namespace quillon::tool
