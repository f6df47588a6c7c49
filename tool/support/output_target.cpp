#include "tool/support/output_target.h"

#include <system_error>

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

}  // namespace

bool ResolveOutputTarget(const fs::path& target, fs::path& file, std::string& error) {
  std::error_code failure;
  const fs::file_status own = fs::symlink_status(target, failure);
  if (!fs::exists(own)) {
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
  const fs::path resolved = fs::canonical(target, failure);
  if (failure) {
    error = failure.message();
    return false;
  }
  file = resolved;
  return true;
}

}  // namespace quillon::tool
