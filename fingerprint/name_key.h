// The name key: a file's name (without its directory) and size, reduced to a
// 32-bit hash and a length.
//
// The key string is one byte per UTF-16 unit of the name (its low byte, with
// ASCII capitals folded to lower case), then the decimal digits of the size,
// least significant first; it is 1 to 255 bytes long and never stored.
#ifndef QUILLON_FINGERPRINT_NAME_KEY_H_
#define QUILLON_FINGERPRINT_NAME_KEY_H_

#include <cstdint>

#include "io/wide_char.h"

namespace quillon {

constexpr std::uint32_t MaxNameKeyLength = 255;  // not 256
// A file size of this value asks the file system for the size.
constexpr std::uint32_t AskFileSystemSize = 0xFFFFFFFFu;

struct NameKey {
  std::uint32_t NameHash;
  std::uint8_t NameLength;
};

// Builds the key of a file called `name` (no directory part is removed) with
// size `fileSize`, which is taken as it is. False when the key string would
// be longer than 255 bytes.
bool BuildNameKey(const WideChar* name, std::uint32_t fileSize, NameKey& key);

// Builds the key of the file at `path`: its name is the part after the last
// separator, and a size of AskFileSystemSize is taken from the file system.
// `key` is written only on success.
bool MakeNameKey(const WideChar* path, std::uint32_t fileSize, NameKey& key);

// Where the name of a file starts in `path`: after the last separator of the
// platform (a backslash on Windows; a backslash or a slash elsewhere).
const WideChar* FileNameOf(const WideChar* path);

// The low 32 bits of the size of the file at `path`, from the file system.
bool QueryFileSize(const WideChar* path, std::uint32_t& size);

}  // namespace quillon

#endif  // QUILLON_FINGERPRINT_NAME_KEY_H_
