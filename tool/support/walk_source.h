// The files a command takes from trees and disk images, as one stream of
// entries in a stable order: each path as given (inside a directory its
// entries by name), then each image's chosen volumes. What cannot be
// walked is an entry of its own, in its place among the files, and so is a
// note on an image worth a warning.
#ifndef QUILLON_TOOL_SUPPORT_WALK_SOURCE_H_
#define QUILLON_TOOL_SUPPORT_WALK_SOURCE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tool/support/disk_image.h"
#include "tool/support/file_walker.h"

namespace quillon::tool {

struct WalkEntry {
  enum class Kind {
    File,          // a file on disk: Path, Listed
    ImageFile,     // a file of a disk image: Image
    Unwalkable,    // a path, or a place in an image, that could not be walked: Path or Image.Location, Reason
    ImageWarning,  // a note on an image: Image.Location, Reason
  };
  Kind What = Kind::File;
  // The path as the system names it: made into a std::filesystem::path
  // where it is used, on the thread that uses it, not by the walk.
  std::filesystem::path::string_type Path;
  // For a file on disk, when the request asks: the path as a listing names
  // it, relative to the root for a file inside a directory given, as given
  // for a file given.
  std::string Listed;
  ImageFile Image;
  std::string Reason;

  bool FromImage() const { return Path.empty(); }
  // The path as reports show it (not yet escaped).
  std::string Shown() const;
};

struct WalkRequest {
  std::vector<std::string> Paths;
  std::vector<std::string> Images;
  ImageChoice Choice;
  WalkOptions Walk;     // how the trees are walked
  bool Listed = false;  // whether entries need Listed: a listing's name costs a path of its own
};

// What a walk left out: of the trees, the directories not entered (another
// file system, an exclude); of the images, the entries by reason.
struct WalkSkips {
  std::uint64_t Directories = 0;
  ImageSkips Images;
};

// Walks what `request` names, handing each entry to `feed` in order, until
// `feed` returns false; what it left out.
WalkSkips WalkSources(const WalkRequest& request, const std::function<bool(WalkEntry&&)>& feed);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_WALK_SOURCE_H_
