/*
 * Settles which file an output name stands for, decides whether that file may be replaced, and
 * writes it through a temporary file. Resolve comes first and fills the state that the const
 * methods read: the name given, the file behind it, its identity if it exists, and whether it may
 * be replaced. Write repeats the replaceability check itself, but the comparison with the inputs
 * is left to the caller.
 */
#include "tool/support/output_target.h"

#include <system_error>

#include "tool/support/argument_kind.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// What a name is, in the words of the messages, when it is no place for a
// database; empty for a regular file.
std::string WhyNotAFile(const fs::file_status& status) {
  if (fs::is_regular_file(status)) return "";
  if (fs::is_directory(status)) return "is a directory";
  return "not a regular file";
}

// The file to write for `target`; false, with the reason, for anything that
// is not a regular file, absent, or a link to a regular file.
bool ResolveFile(const fs::path& target, fs::path& file, std::string& error) {
  std::error_code failure;
  const fs::file_status own = fs::symlink_status(target, failure);
  if (!fs::exists(own)) {
    // Plain absence is fine, since the file is yet to be made; any other error, such as a
    // directory that may not be searched, refuses the target.
    if (failure && failure != std::errc::no_such_file_or_directory) {
      error = failure.message();
      return false;
    }
    file = target;
    return true;
  }
  if (!fs::is_symlink(own)) {
    error = WhyNotAFile(own);
    if (!error.empty()) return false;
    file = target;
    return true;
  }
  const fs::file_status pointed = fs::status(target, failure);
  if (!fs::exists(pointed)) {
    error = "a symbolic link to nothing (" + (failure ? failure.message() : "missing") + ")";
    return false;
  }
  error = WhyNotAFile(pointed);
  if (!error.empty()) {
    error = "a symbolic link to something that " + error;
    return false;
  }
  // Follows a whole chain of links to the last file, so that the write replaces that file and not
  // a link.
  const fs::path resolved = fs::canonical(target, failure);
  if (failure) {
    error = failure.message();
    return false;
  }
  file = resolved;
  return true;
}

bool IsFileOrTemporaryOf(const fs::path& file, const fs::path& target) {
  const std::string name = file.filename().string();
  const std::string targetName = target.filename().string();
  // The prefix must stand at position 0: for a target `a.db`, `a.db.tmp-7` goes on to the
  // directory check and `a.db2` does not.
  if (name != targetName && name.rfind(targetName + ".tmp-", 0) != 0) return false;
  std::error_code failure;
  // A bare name has an empty parent path, which names no directory to compare.
  const fs::path targetDirectory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const fs::path fileDirectory = file.has_parent_path() ? file.parent_path() : fs::path(".");
  return fs::equivalent(fileDirectory, targetDirectory, failure) && !failure;
}

}  // namespace

bool OutputTarget::Resolve(const fs::path& target, Replacing replacing, std::string& error) {
  fs::path file;
  if (!ResolveFile(target, file, error)) return false;
  FileIdentity identity;
  std::error_code failure;
  const bool exists = IdentityOf(file, identity, failure);
  const ArgumentKind kind = exists ? KindOfArgument(file) : ArgumentKind::Absent;
  // A text file under DataBasesOnly still resolves; only this flag turns false, and
  // CheckReplaceable gives the refusal later.
  Replaceable = replacing == Replacing::AnyFile || kind == ArgumentKind::DataBase || kind == ArgumentKind::Empty ||
                kind == ArgumentKind::Absent;
  Given = target;
  Written = std::move(file);
  Identity = exists ? std::optional<FileIdentity>(identity) : std::nullopt;
  return true;
}

bool OutputTarget::CheckNotInput(const fs::path& input, const std::string& shownInput, std::string& error) const {
  if (!Identity) return true;
  FileIdentity identity;
  std::error_code failure;
  if (!IdentityOf(input, identity, failure) || identity != *Identity) return true;
  error = "it is also an input (" + shownInput + "), which writing it would replace";
  return false;
}

bool OutputTarget::CheckReplaceable(std::string& error) const {
  if (Replaceable) return true;
  error = "it exists and is not a database (--force replaces it)";
  return false;
}

bool OutputTarget::IsOwnFile(const fs::path& file) const {
  // A link and its file may lie in different directories under different names, so both are tried.
  return IsFileOrTemporaryOf(file, Given) || IsFileOrTemporaryOf(file, Written);
}

bool OutputTarget::Write(const std::function<bool(DataBaseOutput, std::string&)>& emit, std::string& error) const {
  return Write(
      [&](DataBaseOutput output, DataBaseRewrite, std::string& failure) { return emit(std::move(output), failure); },
      error);
}

bool OutputTarget::Write(const std::function<bool(DataBaseOutput, DataBaseRewrite, std::string&)>& emit,
                         std::string& error) const {
  if (!CheckReplaceable(error)) return false;
  RemoveLeftoverTemporaryFiles(Written);
  // Declared before `file`, so it is destroyed after it: interruptions are still held while an
  // uncommitted output is torn down.
  const InterruptionsHeld held;
  AtomicFileOutput file;
  // The chain stops at the first failure, so Commit is reached only when `emit` returned true.
  return file.Open(Written, error) && emit(file.Output(), file.Rewrite(), error) && file.Commit(error);
}

}  // namespace quillon::tool
