// What is checked of an image before The Sleuth Kit opens it, so that what
// it cannot read well is refused with the reason instead of being read
// wrong or waited on:
// - only a regular file or a block device is opened (a FIFO would block the
//   open for ever, and a device or a directory is no image);
// - a format that this build does not read (qcow2, VDI, VHDX, QED, and
//   E01, VMDK, VHD or AFF where the library lacks them) is named, with the
//   command that converts it;
// - an E01 image has every segment of its set, whole: the library reads the
//   chunks of a missing or cut segment as zeros without a word.
#ifndef QUILLON_TOOL_SUPPORT_DISK_IMAGE_SOURCE_H_
#define QUILLON_TOOL_SUPPORT_DISK_IMAGE_SOURCE_H_

#include <string>

namespace quillon::tool {

// The image formats besides raw that the library at hand reads.
struct ReadableImageFormats {
  bool Ewf = false;
  bool Vmdk = false;
  bool Vhd = false;
  bool Aff = false;
};

// Why the image at `path` (its first segment) is not to be opened, or
// empty when it may be. Never blocks: a FIFO is refused before it is opened.
std::string ImageSourceRefusal(const std::string& path, const ReadableImageFormats& formats);

// The name of segment `number` (from 1) of the E01 set whose first segment
// is `first` ("disk.E01" → "disk.E02", ... "disk.E99", "disk.EAA", ...,
// "disk.EZZ", "disk.FAA"; the case of the first letter kept), or empty past
// the last name the scheme has.
std::string EwfSegmentName(const std::string& first, unsigned number);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_DISK_IMAGE_SOURCE_H_
