// Runs the quillon executable as a user would, with its output captured.
#ifndef QUILLON_TESTS_TOOL_COMMANDS_TOOL_PROCESS_H_
#define QUILLON_TESTS_TOOL_COMMANDS_TOOL_PROCESS_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace quillon::test {

// Whether the tool was built with AddressSanitizer or ThreadSanitizer, whose
// runtimes take memory and descriptors of their own inside the tool.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UnderSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool UnderSanitizers = true;
#else
constexpr bool UnderSanitizers = false;
#endif
#else
constexpr bool UnderSanitizers = false;
#endif

struct ToolResult {
  int ExitCode = -1;  // -1 when the process did not exit normally
  std::string Out;
  std::string Err;
  long PeakMemoryKiB = 0;  // the most resident memory at once; from RunLimitedTool only
};

// The lines of a tool's output, without their newlines.
std::vector<std::string> Lines(const std::string& text);
// Whether `text` holds `part`.
bool Contains(const std::string& text, const std::string& part);

// `text` quoted for a POSIX shell: in single quotes, each quote within
// closed, escaped and opened again.
std::string Quote(const std::string& text);

// Runs a shell command line, the names of files in it through Quote, with
// the system's administration folders on PATH; fails the test, naming the
// Debian package to install, when the command fails.
void Shell(const std::string& command, const char* package);

// Runs the tool with `arguments`; its standard input is `input` (empty when
// not given), standard output and error go to files in `scratch`, so that
// neither is a terminal.
ToolResult RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                   const std::optional<std::string>& input = std::nullopt);

// How RunToolWithStandardInput gives the tool its standard input: a pipe
// that holds the input and has no writer left, as `cat FILE | quillon`
// gives it, or none at all, as `<&-` leaves it.
enum class InputGiven { Pipe, Closed };

// RunTool with standard input given `how`; `input` (for a pipe, at most
// 64 KiB) is what the pipe holds.
ToolResult RunToolWithStandardInput(InputGiven how, const std::vector<std::string>& arguments,
                                    const std::filesystem::path& scratch, const std::string& input = "");

// RunTool with a standard output that takes no byte: a file opened for
// reading only, so that every write to it fails; Out stays empty.
ToolResult RunToolWithUnwritableOutput(const std::vector<std::string>& arguments, const std::filesystem::path& scratch);

// What RunLimitedTool holds the tool to: descriptors it may have open
// (0: as many as the test has) and seconds it may run before it is killed
// by SIGALRM (0: no limit), so that a hang fails the test instead of
// holding it.
struct ToolLimits {
  unsigned OpenFiles = 0;
  unsigned Seconds = 0;
  // Whether Out holds standard output; a test of an output of hundreds of
  // megabytes that it never reads leaves it in its file.
  bool KeepOutput = true;
};

// RunTool under `limits`; standard input is empty.
ToolResult RunLimitedTool(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                          ToolLimits limits);

// Runs the tool with its standard error on a pseudo-terminal `columns` wide
// (TERM=xterm), as a user at a terminal sees it; standard output goes to a
// file and input is empty. Err holds all that the terminal was sent.
ToolResult RunToolOnTerminal(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                             unsigned short columns);

// Starts the tool with a pipe as its standard input, writes `partialInput`
// to it, kills the process while it still waits for the rest, and returns
// once it is gone. With `readyToKill`, the kill waits (up to 10 s) until it
// holds for the process's number.
void RunToolAndKill(const std::vector<std::string>& arguments, const std::string& partialInput,
                    const std::function<bool(int)>& readyToKill = nullptr);

// What the tests of a command share: a temporary directory for their
// fixtures, a scratch folder in it for the tool's own files, and the tool.
class ToolFixture : public ::testing::Test {
 protected:
  ToolFixture() : Scratch(Dir / "scratch") { std::filesystem::create_directories(Scratch); }

  ToolResult Run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt) {
    return RunTool(arguments, Scratch, input);
  }

  // The path of `name` inside the temporary directory.
  std::string Path(const std::string& name) const { return (Dir / name).string(); }

  // Builds `name` from the arguments after -o; expects it to work.
  std::string Build(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"build", "-q", "-o", Path(name)});
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return Path(name);
  }

  TempDir Dir;
  std::filesystem::path Scratch;
};

}  // namespace quillon::test

#endif  // QUILLON_TESTS_TOOL_COMMANDS_TOOL_PROCESS_H_
