#include "tool/support/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


namespace quillon::tool {

namespace fs = std::filesystem;

// Any name converts: bytes that are not UTF-8 travel as the lone
// surrogates that the library turns back into them.
bool ToLibraryPath(const fs::path& path, LibraryString& out, std::string& /*error*/) {
  const std::u16string text = NameToUtf16(path.native());
  out.assign(text.begin(), text.end());
  return true;
}

std::string DisplayPath(const fs::path& path) { return path.native(); }

fs::path PathFromUtf8(std::string_view text) { return fs::path(std::string(text)); }

// A POSIX listing mostly gives the type, and the entry keeps it, so that
// nothing is asked of the system without links followed.
fs::file_type ListedEntryType(const fs::directory_entry& entry, bool followSymlinks, std::error_code& failure) {
  if (followSymlinks) return entry.status(failure).type();
  if (entry.is_symlink(failure)) return fs::file_type::symlink;
  if (failure) return fs::file_type::none;
  if (entry.is_directory(failure)) return fs::file_type::directory;
  if (failure) return fs::file_type::none;
  return entry.is_regular_file(failure) ? fs::file_type::regular : fs::file_type::unknown;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool StandardErrorTakesEscapes(bool& carriageReturns) {
  carriageReturns = false;
  return IsTerminal(stderr) && TerminalTypeTakesEscapes(std::getenv("TERM"));
}

bool TerminalTypeTakesEscapes(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

void ReadStandardInputAsBytes() {}

std::FILE* CreateNewFile(const fs::path& path, std::string& error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(descriptor);
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return file;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

struct InterruptionsHeld::Saved {
  sigset_t Mask{};
};

InterruptionsHeld::InterruptionsHeld() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  auto saved = std::make_unique<Saved>();
  if (pthread_sigmask(SIG_BLOCK, &held, &saved->Mask) == 0) Before = std::move(saved);
}

InterruptionsHeld::~InterruptionsHeld() {
  if (Before) pthread_sigmask(SIG_SETMASK, &Before->Mask, nullptr);
}

}  // namespace quillon::tool
