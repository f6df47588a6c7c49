// The platform side of the name key on POSIX: both the backslash and the
// slash end a directory part, and the size comes from stat.
#include <sys/stat.h>

#include "fingerprint/name_key.h"
#include "io/utf8_path.h"

namespace quillon {

const WideChar* FileNameOf(const WideChar* path) {
  const WideChar* name = path;
  for (const WideChar* unit = path; *unit != 0; ++unit) {
    if (*unit == u'\\' || *unit == u'/') name = unit + 1;
  }
  return name;
}

bool QueryFileSize(const WideChar* path, std::uint32_t& size) {
  // A path that ends in a separator names no entry, and a find-first query
  // finds none for it; stat would report the directory.
  if (*FileNameOf(path) == 0) return false;
  char utf8Path[Utf8PathCapacity];
  if (!WidePathToUtf8(path, utf8Path)) return false;
  struct stat status;
  if (::stat(utf8Path, &status) != 0) return false;
  // A directory entry has no size of its own, as a find-first query reports.
  size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
  return true;
}

}  // namespace quillon
