// The file a command writes (build -o, merge -o): one rule for every
// command that writes one.
#ifndef QUILLON_TOOL_SUPPORT_OUTPUT_TARGET_H_
#define QUILLON_TOOL_SUPPORT_OUTPUT_TARGET_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tool/support/platform.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

// A target checked before anything is read, and written whole or not at
// all. The target is written itself when it is absent or a regular file,
// and for a symbolic link the regular file it points to, which is replaced
// while the link stays (as cp writes through a link). Anything else is
// refused: a device, a FIFO, a socket, a directory, or a link to none of
// these or to nothing. So is a target that is one of the command's inputs:
// writing it would replace what the command reads. A file that exists is
// replaced only when it is empty or starts as a database does (a header
// with the database magic, whether or not the rest is sound, so that a
// damaged database can be written again), or when the user said so: a
// mistyped output name must not destroy a document.
class OutputTarget {
 public:
  // Whether an existing file that is no database may be replaced too.
  enum class Replacing { DataBasesOnly, AnyFile };

  // False, with the reason, for a target that cannot be written at all.
  bool Resolve(const std::filesystem::path& target, Replacing replacing, std::string& error);

  // False, with the reason, when the target is an existing file that
  // `replacing` does not let the command replace. Asked after
  // CheckNotInput, whose reason says more of a file that is both; Write
  // refuses such a target too.
  bool CheckReplaceable(std::string& error) const;

  // False, with the reason, when the target is the file `input` names
  // (links followed, compared by FileIdentity, so that another name of
  // the same file is caught too). An input that cannot be found is left
  // to the command's own reading to report.
  bool CheckNotInput(const std::filesystem::path& input, const std::string& shownInput, std::string& error) const;

  // Whether `file` is the target (under its name or that of the file a
  // link points to) or a temporary file of a write of it: what a walk of
  // the inputs leaves out when the output lies inside one.
  bool IsOwnFile(const std::filesystem::path& file) const;

  // Removes what earlier runs of this target left when they were killed,
  // then writes what `emit` gives into a new temporary file beside the
  // file, which takes its place once complete and on the disk; an
  // interruption waits meanwhile. False, with the reason, and the target
  // as it was, on any failure.
  bool Write(const std::function<bool(DataBaseOutput, std::string&)>& emit, std::string& error) const;
  // As Write, for an `emit` that also puts bytes over some it wrote.
  bool Write(const std::function<bool(DataBaseOutput, DataBaseRewrite, std::string&)>& emit, std::string& error) const;

  // The name given, and the file written (the target or a link's file).
  const std::filesystem::path& Target() const { return Given; }
  const std::filesystem::path& File() const { return Written; }

 private:
  std::filesystem::path Given;
  std::filesystem::path Written;
  std::optional<FileIdentity> Identity;  // none while the file does not exist
  bool Replaceable = true;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_OUTPUT_TARGET_H_
