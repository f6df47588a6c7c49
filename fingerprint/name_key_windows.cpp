// The platform side of the name key on Windows: only the backslash ends a
// directory part, and the size comes from a find-first query.
#include <windows.h>

#include "fingerprint/name_key.h"

namespace quillon {

namespace {

// A find-first query reads these in the last component as wildcards and
// would report the size of some other file.
bool HasWildcard(const WideChar* component) {
  for (const WideChar* unit = component; *unit != 0; ++unit) {
    switch (*unit) {
      case L'*':
      case L'?':
      case L'<':
      case L'>':
      case L'"': return true;
      default: break;
    }
  }
  return false;
}

}  // namespace

const WideChar* FileNameOf(const WideChar* path) {
  const WideChar* name = path;
  for (const WideChar* unit = path; *unit != 0; ++unit) {
    if (*unit == L'\\') name = unit + 1;
  }
  return name;
}

bool QueryFileSize(const WideChar* path, std::uint32_t& size) {
  if (HasWildcard(FileNameOf(path))) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  size = found.nFileSizeLow;
  return true;
}

}  // namespace quillon
