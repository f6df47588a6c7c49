/*
 * Holds the part shared by both platforms: a failed or abandoned file goes through Discard, while
 * the one-call writer chains create, write and finish, stopping at the first failure.
 */
#include "writer/durable_file.h"

namespace quillon {

NewDurableFile::~NewDurableFile() { Discard(); }

bool NewDurableFile::WriteFailed(const std::string& reason, std::string& error) {
  // Built before Discard, which clears Path.
  error = "cannot write " + Path.string() + ": " + reason;
  Discard();
  return false;
}

bool WriteNewFileDurably(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  NewDurableFile file;
  return file.Create(path, error) && file.Write(bytes.data(), bytes.size(), error) && file.Finish(error);
}

}  // namespace quillon
