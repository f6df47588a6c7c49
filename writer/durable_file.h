// Putting a new file in place whole, and on the disk before it replaces
// anything: a database that a build reported as written survives a crash or
// a power cut that follows, and a reader never sees half of one.
#ifndef QUILLON_WRITER_DURABLE_FILE_H_
#define QUILLON_WRITER_DURABLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon {

// A new file written from start to end, piece by piece, that reaches the
// disk when it is finished. One that is dropped unfinished is removed.
class NewDurableFile {
 public:
  NewDurableFile() = default;
  ~NewDurableFile();
  NewDurableFile(const NewDurableFile&) = delete;
  NewDurableFile& operator=(const NewDurableFile&) = delete;

  // Creates `path`, which must not exist yet (an existing file or link there
  // fails instead of being followed).
  bool Create(const std::filesystem::path& path, std::string& error);
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string& error);
  // Puts `count` bytes over those written at `offset`; the next Write
  // still goes to the end.
  bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count, std::string& error);
  // Has the bytes reach the disk and closes the file. On failure, with
  // `error` set, nothing is left at the path.
  bool Finish(std::string& error);

 private:
  void Discard();
  // Drops the unfinished file, with `error` naming it and `reason`; false.
  bool WriteFailed(const std::string& reason, std::string& error);

  std::filesystem::path Path;
  std::intptr_t Handle = -1;  // a POSIX descriptor or a Windows HANDLE; -1 for none
};

// A file of the writer's own that no one else sees, for what does not fit
// in memory: made in the system's directory for temporary files, written
// at its end, read anywhere, and gone with the object (or with the process,
// however it ends, where the system allows).
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool Create(std::string& error);
  // Appends `count` bytes at the end.
  bool Append(const void* bytes, std::size_t count, std::string& error);
  // Reads exactly `count` bytes at `offset`; false, with the reason, when
  // they cannot be read.
  bool ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string& error) const;
  // The bytes appended so far.
  std::uint64_t Size() const { return Written; }

 private:
  std::intptr_t Handle = -1;  // a POSIX descriptor or a Windows HANDLE; -1 for none
  std::uint64_t Written = 0;
};

// Creates `path` as NewDurableFile does and writes `bytes` into it. On
// failure, with `error` set, nothing is left at `path`.
bool WriteNewFileDurably(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Renames `from` to `to`, replacing the file at `to` in one step, and has
// the rename reach the disk.
bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// The number the system knows this process by.
std::uint64_t CurrentProcessId();
// Whether a process of that number runs now. A number the system has given
// to a new process since counts as running: its files are left alone.
bool ProcessIsRunning(std::uint64_t processId);

}  // namespace quillon

#endif  // QUILLON_WRITER_DURABLE_FILE_H_
