// Where build may write a database: the checks on its target before
// anything is hashed.
#ifndef QUILLON_TOOL_SUPPORT_OUTPUT_TARGET_H_
#define QUILLON_TOOL_SUPPORT_OUTPUT_TARGET_H_

#include <filesystem>
#include <string>

namespace quillon::tool {

// The file to write for the target `target`: the target itself when it is
// absent or a regular file, or for a symbolic link the regular file it
// points to, which is replaced while the link stays (as cp writes through a
// link). False, with the reason, for anything else: a device, a FIFO, a
// socket, a directory, or a link to none of these or to nothing.
bool ResolveOutputTarget(const std::filesystem::path& target, std::filesystem::path& file, std::string& error);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_OUTPUT_TARGET_H_
