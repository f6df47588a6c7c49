#include "tool/support/walk_source.h"

#include <cstddef>
#include <utility>

#include "tool/support/file_walker.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// Thrown from a visitor to end a walk that is no longer wanted.
struct WalkAbandoned {};

}  // namespace

std::string WalkEntry::Shown() const { return Path.empty() ? Image.Location.Display() : DisplayPath(fs::path(Path)); }

WalkSkips WalkSources(const WalkRequest& request, const std::function<bool(WalkEntry&&)>& feed) {
  // Entries are handed on by reference to the end, where the map moves each
  // into its slot: an entry is large, and a walk hands on many.
  const auto give = [&](WalkEntry&& entry) {
    if (!feed(std::move(entry))) throw WalkAbandoned{};
  };
  WalkSkips skips;
  // One walker for all the paths: a long list of files given costs no
  // walker each. The visitors ask it, while it calls them, where a path's
  // part below the root starts. It outlives the try, so that an abandoned
  // walk still says what it skipped.
  const std::string* root = nullptr;
  FileWalker walker(
      request.Walk,
      [&](const FileWalker::PathString& file) {
        WalkEntry entry;
        entry.Path = file;
        if (request.Listed) {
          const std::size_t below = walker.BelowRoot();
          entry.Listed = below == 0 ? *root : DisplayPath(fs::path(file.substr(below)));
        }
        give(std::move(entry));
      },
      [&](const FileWalker::PathString& path, const std::string& reason) {
        WalkEntry entry;
        entry.What = WalkEntry::Kind::Unwalkable;
        entry.Path = path;
        entry.Reason = reason;
        give(std::move(entry));
      });
  try {
    for (const std::string& path : request.Paths) {
      root = &path;
      walker.Walk(PathFromUtf8(path));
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
    skips.Images = images.Skipped();
  } catch (const WalkAbandoned&) {
  }
  skips.Directories = walker.SkippedDirectories();
  return skips;
}

}  // namespace quillon::tool
