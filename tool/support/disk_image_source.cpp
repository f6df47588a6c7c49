#include "tool/support/disk_image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/little_endian.h"

namespace quillon::tool {

namespace {

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : Fd(fd) {}
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return Fd; }

 private:
  int Fd;
};

// Reads exactly `count` bytes at `offset`; false when the file ends first
// or the read fails.
bool ReadExactly(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// What kind of thing `mode` is, for a refusal.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// Opens `path` for reading without blocking on what is not a file, and
// only when it is a regular file or a block device; `size` is its size
// (0 for a block device, whose size is the library's to find). The
// refusal, or empty with `fd` open.
std::string OpenImageFile(const std::string& path, int& fd, std::uint64_t& size) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::string("cannot open the image: ") + std::strerror(errno);
  if (!S_ISREG(before.st_mode) && !S_ISBLK(before.st_mode)) {
    return std::string("cannot open the image: it is ") + KindOf(before.st_mode) +
           ", not a regular file or a block device";
  }
  // O_NONBLOCK: should the path have become a FIFO since, the open returns.
  const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (opened < 0) return std::string("cannot open the image: ") + std::strerror(errno);
  struct stat after {};
  if (::fstat(opened, &after) != 0 || (!S_ISREG(after.st_mode) && !S_ISBLK(after.st_mode))) {
    ::close(opened);
    return "cannot open the image: it changed while it was opened";
  }
  fd = opened;
  size = S_ISREG(after.st_mode) ? static_cast<std::uint64_t>(after.st_size) : 0;
  return "";
}

// The formats named by their signature. `Readable` says whether the
// library at hand reads the format (null: it never does).
struct NamedFormat {
  const char* Name;
  std::size_t Offset;
  const char* Magic;
  std::size_t MagicLength;
  bool ReadableImageFormats::*Readable;
  const char* Conversion;
};
constexpr const char* QemuConversion = "qemu-img convert -O raw";
constexpr NamedFormat NamedFormats[] = {
    {"qcow2", 0, "QFI\xFB", 4, nullptr, QemuConversion},
    {"QED", 0, "QED\0", 4, nullptr, QemuConversion},
    {"VHDX", 0, "vhdxfile", 8, nullptr, QemuConversion},
    {"VDI", 64, "\x7F\x10\xDA\xBE", 4, nullptr, QemuConversion},  // 0xbeda107f, little-endian
    {"VMDK", 0, "KDMV", 4, &ReadableImageFormats::Vmdk, QemuConversion},
    {"VMDK", 0, "# Disk DescriptorFile", 21, &ReadableImageFormats::Vmdk, QemuConversion},
    {"VHD", 0, "conectix", 8, &ReadableImageFormats::Vhd, QemuConversion},
    {"E01", 0, "EVF\x09\x0D\x0A\xFF\x00", 8, &ReadableImageFormats::Ewf, "ewfexport -f raw"},
    {"AFF", 0, "AFF10\x0D\x0A", 7, &ReadableImageFormats::Aff, "affconvert -r"},
};
// The longest reach of a signature above.
constexpr std::size_t SignatureBytes = 68;

// EWF (E01), version 1: each segment file starts with a header of 13 bytes
//   signature[8] "EVF\x09\r\n\xff\0", 0x01, segment number (16 bits), 0x0000
// and then holds a chain of sections, each led by a descriptor of 76 bytes
//   type[16] (NUL-padded), next (64 bits: the absolute offset of the next
//   descriptor), size (64 bits), padding[40], Adler-32 of the 72 bytes before
// that ends with a "next" section (another segment follows) or a "done"
// section (the last segment of the set).
constexpr std::uint8_t EwfSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
constexpr std::size_t EwfHeaderBytes = 8 + 1 + 2 + 2;
constexpr std::size_t EwfSegmentNumberAt = 9;
constexpr std::size_t EwfDescriptorBytes = 16 + 8 + 8 + 40 + 4;
constexpr std::size_t EwfNextAt = 16, EwfChecksumAt = 72;

std::uint32_t Adler32(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::uint32_t Modulus = 65521;
  std::uint32_t low = 1, high = 0;
  for (std::size_t i = 0; i < count; ++i) {
    low = (low + bytes[i]) % Modulus;
    high = (high + low) % Modulus;
  }
  return (high << 16) | low;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How one segment of an E01 set ends.
enum class SegmentEnd { Next, Done };

// Follows the sections of the segment `fd` of `size` bytes; the refusal,
// or empty with `end` set.
std::string WalkEwfSegment(int fd, std::uint64_t size, const std::string& shown, SegmentEnd& end) {
  std::uint64_t offset = EwfHeaderBytes;
  for (;;) {
    std::uint8_t descriptor[EwfDescriptorBytes];
    if (offset + EwfDescriptorBytes > size || !ReadExactly(fd, offset, descriptor, sizeof descriptor)) {
      return "segment " + shown + " of the E01 image is cut short: it ends at byte " + std::to_string(size) +
             ", before its section at byte " + std::to_string(offset);
    }
    if (Adler32(descriptor, EwfChecksumAt) != DecodeFixed32(descriptor + EwfChecksumAt)) {
      return "segment " + shown + " of the E01 image is damaged: the section at byte " + std::to_string(offset) +
             " fails its checksum";
    }
    const std::string type(reinterpret_cast<const char*>(descriptor),
                           strnlen(reinterpret_cast<const char*>(descriptor), 16));
    if (type == "next" || type == "done") {
      end = type == "next" ? SegmentEnd::Next : SegmentEnd::Done;
      return "";
    }
    const std::uint64_t next = DecodeFixed64(descriptor + EwfNextAt);
    if (next <= offset) {
      return "segment " + shown + " of the E01 image is damaged: the section at byte " + std::to_string(offset) +
             " is followed by one before it";
    }
    offset = next;
  }
}

// Every segment of the E01 set whose first segment is `first`, whole and
// in order, up to the one that ends the set.
std::string CheckEwfSet(const std::string& first) {
  // The other segments are found by their names, which follow the first's.
  const bool named = EwfSegmentName(first, 1) == first;
  for (unsigned number = 1;; ++number) {
    if (number > 1 && !named) {
      return "the E01 image has more segments than " + BaseName(first) +
             ", and a first segment whose name does not end in .E01 gives no names for them";
    }
    const std::string path = number == 1 ? first : EwfSegmentName(first, number);
    if (path.empty()) return "the E01 image has more segments than its names can number";
    const std::string shown = BaseName(path);
    int fd = -1;
    std::uint64_t size = 0;
    if (const std::string refusal = OpenImageFile(path, fd, size); !refusal.empty()) {
      return "segment " + shown + " of the E01 image is missing: " + BaseName(EwfSegmentName(first, number - 1)) +
             " says that another follows (" + refusal + ")";
    }
    const Descriptor own(fd);
    if (size == 0) return "";  // a block device: its segment set is not for us to find
    std::uint8_t header[EwfHeaderBytes];
    if (!ReadExactly(fd, 0, header, sizeof header) || std::memcmp(header, EwfSignature, sizeof EwfSignature) != 0) {
      return "segment " + shown + " of the E01 image is not an E01 segment";
    }
    const unsigned stored = DecodeFixed16(header + EwfSegmentNumberAt);
    if (stored != number) {
      return "segment " + shown + " of the E01 image calls itself segment " + std::to_string(stored) + ", not " +
             std::to_string(number) + ": the set is mixed up";
    }
    SegmentEnd end = SegmentEnd::Next;
    if (const std::string refusal = WalkEwfSegment(fd, size, shown, end); !refusal.empty()) return refusal;
    if (end == SegmentEnd::Done) return "";
  }
}

}  // namespace

std::string EwfSegmentName(const std::string& first, unsigned number) {
  if (first.size() < 3 || number == 0) return "";
  const std::size_t at = first.size() - 3;
  std::string name = first;
  const char letter = first[at];
  const bool lower = letter >= 'a' && letter <= 'z';
  if (!lower && !(letter >= 'A' && letter <= 'Z')) return "";
  if (number <= 99) {
    name[at + 1] = static_cast<char>('0' + number / 10);
    name[at + 2] = static_cast<char>('0' + number % 10);
    return name;
  }
  const unsigned index = number - 100;
  const unsigned base = lower ? unsigned{'a'} : unsigned{'A'};
  const unsigned firstLetter = (static_cast<unsigned char>(letter) - base) + index / (26 * 26);
  if (firstLetter >= 26) return "";
  name[at] = static_cast<char>(base + firstLetter);
  name[at + 1] = static_cast<char>(base + (index / 26) % 26);
  name[at + 2] = static_cast<char>(base + index % 26);
  return name;
}

std::string ImageSourceRefusal(const std::string& path, const ReadableImageFormats& formats) {
  int fd = -1;
  std::uint64_t size = 0;
  if (std::string refusal = OpenImageFile(path, fd, size); !refusal.empty()) return refusal;
  const Descriptor own(fd);
  std::uint8_t head[SignatureBytes] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  for (const NamedFormat& format : NamedFormats) {
    if (format.Offset + format.MagicLength > got ||
        std::memcmp(head + format.Offset, format.Magic, format.MagicLength) != 0) {
      continue;
    }
    if (format.Readable != nullptr && formats.*format.Readable) break;
    return std::string(format.Name) + " is not read: convert it with " + format.Conversion;
  }
  // A VHD of fixed size has its footer at its end alone.
  std::uint8_t footer[8];
  if (!formats.Vhd && size >= 512 && ReadExactly(fd, size - 512, footer, sizeof footer) &&
      std::memcmp(footer, "conectix", 8) == 0) {
    return std::string("VHD is not read: convert it with ") + QemuConversion;
  }
  if (formats.Ewf && got >= sizeof EwfSignature && std::memcmp(head, EwfSignature, sizeof EwfSignature) == 0) {
    return CheckEwfSet(path);
  }
  return "";
}

}  // namespace quillon::tool
