// What a name given on the command line is, as far as telling a database
// from a tree needs: so that arguments given in the wrong order, or an
// output name that would replace a document, are caught before anything is
// read or written.
#ifndef QUILLON_TOOL_SUPPORT_ARGUMENT_KIND_H_
#define QUILLON_TOOL_SUPPORT_ARGUMENT_KIND_H_

#include <filesystem>

namespace quillon::tool {

enum class ArgumentKind {
  Absent,     // nothing of that name (or it cannot be looked at)
  Directory,  // links followed
  DataBase,   // a regular file whose first 16 bytes are a header with the database magic
  Empty,      // a regular file of no bytes
  Other,      // anything else: another file, one that cannot be read, a device
};

// Looks at the name's type and at most a header's bytes of a regular file;
// never opens anything that could block (a FIFO, a device).
ArgumentKind KindOfArgument(const std::filesystem::path& path);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_ARGUMENT_KIND_H_
