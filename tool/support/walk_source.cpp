#include "tool/support/walk_source.h"

#include <system_error>
#include <utility>

#include "tool/support/file_walker.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// Thrown from a visitor to end a walk that is no longer wanted.
struct WalkAbandoned {};

}  // namespace

std::string WalkEntry::Shown() const { return Path.empty() ? Image.Location.Display() : DisplayPath(Path); }

ImageSkips WalkSources(const WalkRequest& request, const std::function<bool(WalkEntry)>& feed) {
  const auto give = [&](WalkEntry entry) {
    if (!feed(std::move(entry))) throw WalkAbandoned{};
  };
  ImageSkips skips;
  try {
    for (const std::string& root : request.Paths) {
      const fs::path rootPath = PathFromUtf8(root);
      std::error_code failure;
      const bool directory = fs::is_directory(rootPath, failure);
      FileWalker walker(
          WalkOptions{request.FollowSymlinks},
          [&](const fs::path& file) {
            WalkEntry entry;
            entry.Path = file;
            if (request.Listed) entry.Listed = directory ? DisplayPath(file.lexically_relative(rootPath)) : root;
            give(std::move(entry));
          },
          [&](const fs::path& path, const std::string& reason) {
            WalkEntry entry;
            entry.What = WalkEntry::Kind::Unwalkable;
            entry.Path = path;
            entry.Reason = reason;
            give(std::move(entry));
          });
      walker.Walk(rootPath);
    }
    DiskImageWalker images(
        request.Choice,
        [&](ImageFile file) {
          WalkEntry entry;
          entry.What = WalkEntry::Kind::ImageFile;
          entry.Image = std::move(file);
          give(std::move(entry));
        },
        [&](const ImageLocation& where, const std::string& reason) {
          WalkEntry entry;
          entry.What = WalkEntry::Kind::Unwalkable;
          entry.Image.Location = where;
          entry.Reason = reason;
          give(std::move(entry));
        },
        [&](const ImageLocation& where, const std::string& note) {
          WalkEntry entry;
          entry.What = WalkEntry::Kind::ImageWarning;
          entry.Image.Location = where;
          entry.Reason = note;
          give(std::move(entry));
        });
    for (const std::string& image : request.Images) images.Walk(image, image);
    skips = images.Skipped();
  } catch (const WalkAbandoned&) {
  }
  return skips;
}

}  // namespace quillon::tool
