/*
 * Starts the quillon executable in a child process and, except in the run that is killed, returns
 * its exit code and output as a ToolResult. A run prepares standard input, builds an argument
 * vector, starts the child with its standard files redirected, waits for it and reads its output
 * files back. Plain runs use posix_spawn; the terminal and the limited run fork by hand, since
 * their child needs set-up that spawn actions do not offer. Files pass through fixed names in the
 * scratch folder, so runs at the same time need separate folders.
 */
#include "tests/tool/commands/tool_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillon::test {

// A final newline adds no empty line: "a\nb\n" gives two lines and "" gives none. A '\r' before
// the newline stays, so CSV rows still end in it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // The text it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void Shell(const std::string& command, const char* package) {
  // Pass one simple command: in a list such as "a; b" the two assignments would reach only a, and
  // the redirection only b.
  const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1";
  // A failed ASSERT returns from Shell alone; the calling test goes on unless it checks for fatal
  // failures.
  ASSERT_EQ(std::system(line.c_str()), 0) << line << " failed (the tests need the package " << package << ")";
}

namespace {

// The pointers lead into the strings of `arguments`, which must therefore outlive the result and
// stay unchanged. The closing null is how exec finds the end.
std::vector<char*> ArgumentVector(std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reaps the child, retrying when a signal interrupts the wait. A child ended by a signal has no
// exit code and gives -1.
int ExitCodeOf(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

namespace {

// Runs the tool with `input` as its standard input and its standard output
// opened with `outputFlags` (O_RDONLY for one that takes no byte).
ToolResult RunWithStandardFiles(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                                const std::string& input, int outputFlags) {
  const std::filesystem::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  // The temporary stream closes at the end of the statement, so the input is on disk before the
  // child opens it.
  std::ofstream(in, std::ios::binary) << input;
  // With O_RDONLY the open below creates nothing, so the file must exist already. Emptying it also
  // keeps an earlier run's output out of this result.
  std::ofstream(out, std::ios::binary) << "";

  std::vector<std::string> all{QUILLON_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ArgumentVector(all);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), outputFlags, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, and takes the path as it is,
  // without a search of PATH.
  const int failure = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) throw std::runtime_error("cannot start " + all[0]);

  ToolResult result;
  // Wait first: the output files are complete only once the child has ended.
  result.ExitCode = ExitCodeOf(child);
  result.Out = Slurp(out);
  result.Err = Slurp(err);
  return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                   const std::optional<std::string>& input) {
  return RunWithStandardFiles(arguments, scratch, input.value_or(""), O_WRONLY | O_CREAT | O_TRUNC);
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                             unsigned short columns) {
  const std::filesystem::path in = scratch / "stdin", out = scratch / "stdout";
  std::ofstream(in, std::ios::binary) << "";
  std::vector<std::string> all{QUILLON_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ArgumentVector(all);
  // These strings are made before the fork, so the child need not build them.
  const std::string inName = in.string(), outName = out.string();

  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int terminal = -1;
  // forkpty puts all three standard files of the child on the terminal; the child then moves 0 and
  // 1 to files.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error("cannot start a pseudo-terminal");
  if (child == 0) {
    // The terminal is standard error alone.
    const int input = open(inName.c_str(), O_RDONLY);
    const int output = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit leaves the test's exit handlers and copied stdio buffers alone; 127 is what shells
    // report for a command that cannot be run.
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) _exit(127);
    close(input);
    close(output);
    setenv("TERM", "xterm", 1);
    // An inherited COLUMNS could contradict the width given to the terminal.
    unsetenv("COLUMNS");
    execv(argv[0], argv.data());
    _exit(127);
  }
  ToolResult result;
  char buffer[4096];
  for (;;) {
    // Drain the terminal before waiting for the child: its buffer is small, and a tool blocked on
    // a full one would never exit.
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      result.Err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the tool is gone and the terminal has no writer
    }
  }
  close(terminal);
  result.ExitCode = ExitCodeOf(child);
  result.Out = Slurp(out);
  return result;
}

ToolResult RunToolWithStandardInput(InputGiven how, const std::vector<std::string>& arguments,
                                    const std::filesystem::path& scratch, const std::string& input) {
  const std::filesystem::path out = scratch / "stdout", err = scratch / "stderr";
  std::vector<std::string> all{QUILLON_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ArgumentVector(all);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int readEnd = -1;
  if (how == InputGiven::Pipe) {
    // The pipe takes all of the input at once, so that its writer can go
    // before the tool starts.
    int ends[2];
    // 65536 bytes is the usual capacity of a Linux pipe. With no reader yet, a longer write would
    // block here for good.
    if (input.size() > 65536 || pipe(ends) != 0) throw std::runtime_error("cannot make a pipe of the input");
    const ssize_t written = write(ends[1], input.data(), input.size());
    // Were this end still open in the child, the tool would wait for more input instead of seeing
    // its end.
    close(ends[1]);
    if (written != static_cast<ssize_t>(input.size())) throw std::runtime_error("cannot fill the pipe");
    readEnd = ends[0];
    posix_spawn_file_actions_adddup2(&actions, readEnd, 0);
    posix_spawn_file_actions_addclose(&actions, readEnd);
  } else {
    // The opens below are placed at descriptors 1 and 2 by number, so 0 stays closed when the tool
    // starts.
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int failure = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closed ahead of the check, so that a failed start releases it too.
  if (readEnd >= 0) close(readEnd);
  if (failure != 0) throw std::runtime_error("cannot start " + all[0]);

  ToolResult result;
  result.ExitCode = ExitCodeOf(child);
  result.Out = Slurp(out);
  result.Err = Slurp(err);
  return result;
}

ToolResult RunToolWithUnwritableOutput(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& scratch) {
  return RunWithStandardFiles(arguments, scratch, "", O_RDONLY);
}

ToolResult RunLimitedTool(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                          ToolLimits limits) {
  const std::filesystem::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  std::ofstream(in, std::ios::binary) << "";
  std::vector<std::string> all{QUILLON_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ArgumentVector(all);
  const std::string inName = in.string(), outName = out.string(), errName = err.string();

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process.
    const int input = open(inName.c_str(), O_RDONLY);
    const int output = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || error < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(error, 2) < 0) {
      _exit(127);
    }
    close(input);
    close(output);
    close(error);
    // The limit comes after the opens above, so a low one cannot make them fail. Soft and hard
    // limit are equal, which keeps an unprivileged tool from raising its own.
    if (limits.OpenFiles != 0) {
      const rlimit open{limits.OpenFiles, limits.OpenFiles};
      if (setrlimit(RLIMIT_NOFILE, &open) != 0) _exit(127);
    }
    // A pending alarm survives execv. When it ends the tool, ExitCode is -1.
    if (limits.Seconds != 0) alarm(limits.Seconds);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child, where getrusage would mix in the children of earlier
  // runs.
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.PeakMemoryKiB = usage.ru_maxrss;
  if (limits.KeepOutput) result.Out = Slurp(out);
  // Removed whether or not it was read, so that huge outputs do not pile up in the scratch folder.
  std::filesystem::remove(out);
  result.Err = Slurp(err);
  return result;
}

void RunToolAndKill(const std::vector<std::string>& arguments, const std::string& partialInput,
                    const std::function<bool(int)>& readyToKill) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("cannot make a pipe");
  std::vector<std::string> all{QUILLON_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ArgumentVector(all);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failure = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[0]);
  if (failure != 0) {
    close(pipeEnds[1]);
    throw std::runtime_error("cannot start " + all[0]);
  }
  // The write completes into the pipe whatever the child does; the child
  // cannot finish, since the pipe stays open until after the kill.
  const ssize_t written = write(pipeEnds[1], partialInput.data(), partialInput.size());
  (void)written;
  // Without a predicate the kill follows at once. With one, up to 1000 checks 10 ms apart make the
  // 10 s, after which the kill goes ahead regardless.
  for (int wait = 0; readyToKill && wait < 1000 && !readyToKill(static_cast<int>(child)); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  // Reaps the child, so that it is gone when the caller looks at what it left behind.
  ExitCodeOf(child);
  // Closing this earlier would end the tool's input and let it finish before the kill.
  close(pipeEnds[1]);
}

}  // namespace quillon::test
