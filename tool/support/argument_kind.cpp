/*
 * Sorts a path by its file type first and opens it only when it is a regular file, then decides
 * from its size and header bytes.
 */
#include "tool/support/argument_kind.h"

#include <string>
#include <system_error>

#include "tool/core/data_base_contents.h"
#include "tool/support/file_bytes.h"

namespace quillon::tool {

namespace fs = std::filesystem;

ArgumentKind KindOfArgument(const fs::path& path) {
  std::error_code failure;
  const fs::file_type type = TypeOf(path, failure);
  if (failure || type == fs::file_type::not_found || type == fs::file_type::none) return ArgumentKind::Absent;
  if (type == fs::file_type::directory) return ArgumentKind::Directory;
  if (type != fs::file_type::regular) return ArgumentKind::Other;
  FileStart file;
  std::string error;
  // A regular file that cannot be opened or read counts as Other, not Absent, since something does
  // exist under that name.
  if (!file.Open(path, error) || !file.ReadUpTo(HeaderSize, error)) return ArgumentKind::Other;
  if (file.Size() == 0) return ArgumentKind::Empty;
  return DataBaseContents(file.Bytes(), file.Size()).MagicIsRight() ? ArgumentKind::DataBase : ArgumentKind::Other;
}

}  // namespace quillon::tool
