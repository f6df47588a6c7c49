// Any bytes as a disk image: the walk of its volumes and the reading of
// every file it finds, as scan --image does them. Besides not crashing or
// hanging, every file either gives its facts, with the 32-bit size of its
// full size and the same hash when read twice, or says why it cannot.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tool/support/disk_image.h"
#include "tool/support/image_files.h"

namespace {

// Enough files to reach every kind of entry, few enough that one input
// stays quick.
constexpr std::size_t MaxFilesRead = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::tool;
  static const std::string path = quillon::fuzz::ScratchPath("image.img");
  quillon::fuzz::WriteWholeFile(path, data, size);

  for (const bool deleted : {false, true}) {
    std::vector<ImageFile> files;
    DiskImageWalker walker(
        ImageChoice{std::nullopt, std::nullopt, deleted},
        [&](ImageFile file) {
          if (file.Location.Path.empty() || file.Location.Path[0] != '/' || file.Name.empty()) std::abort();
          if (files.size() < MaxFilesRead) files.push_back(std::move(file));
        },
        [](const ImageLocation& where, const std::string& reason) {
          if (where.Image != "image" || reason.empty()) std::abort();
        },
        [](const ImageLocation&, const std::string&) {});
    walker.Walk(path, "image");

    const auto reader = std::make_unique<ImageFileReader>();
    for (const ImageFile& file : files) {
      LibraryString name;
      ExaminedFile first, second;
      std::string error;
      if (!ExamineImageFile(file, *reader, name, first, error)) {
        if (error.empty()) std::abort();
        continue;
      }
      if (first.Size != static_cast<std::uint32_t>(file.Size)) std::abort();
      if (ExamineImageFile(file, *reader, name, second, error) && second.Hash != first.Hash) std::abort();
    }
  }
  return 0;
}
