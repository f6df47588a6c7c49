// The input sources: lines within a limit, a list that gives its bytes once
// read in several passes all the same, standard input given once and never
// read while closed, and no file opened in a standard descriptor's place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tool/support/input_source.h"

namespace quillon::tool {
namespace {

namespace fs = std::filesystem;

// Every line of `reader` to its end, or "failure: REASON" last.
std::vector<std::string> AllLines(LineReader& reader) {
  std::vector<std::string> lines;
  std::string line, error;
  for (;;) {
    const LineReader::Next next = reader.ReadLine(line, error);
    if (next == LineReader::Next::End) return lines;
    if (next == LineReader::Next::Failure) {
      lines.push_back("failure: " + error);
      return lines;
    }
    lines.push_back(line);
  }
}

TEST(LineReader, SplitsAtItsLineEndWithinTheLimit) {
  test::TempDir dir;
  // The limit counts a line without its end: eight characters and an LF pass a limit of 8, nine
  // fail, whether or not an LF follows. The NUL text is given with its length, 6, because a plain
  // C string would stop at the first NUL.
  const struct {
    const char* What;
    std::string Text;
    char LineEnd;
    std::vector<std::string> Lines;
  } cases[] = {
      {"LF, a CR kept, the last line without its end", "a\r\n\nb c\nlast", '\n', {"a\r", "", "b c", "last"}},
      {"NUL, an LF inside a line", std::string("x\ny\0z\0", 6), '\0', {"x\ny", "z"}},
      {"a line of the limit", std::string(8, 'w') + "\n", '\n', {std::string(8, 'w')}},
      {"a line past the limit, after a good one",
       "ok\n" + std::string(9, 'w') + "\n",
       '\n',
       {"ok", "failure: line 2 is longer than 8 bytes"}},
      {"a line past the limit at the end", std::string(9, 'w'), '\n', {"failure: line 1 is longer than 8 bytes"}},
  };
  for (const auto& c : cases) {
    test::WriteText(dir / "list", c.Text);
    LineReader reader(8, c.LineEnd);
    std::string error;
    ASSERT_TRUE(reader.Open((dir / "list").string(), error)) << c.What << ": " << error;
    EXPECT_EQ(AllLines(reader), c.Lines) << c.What;
  }
  // A line far longer than the reader's buffer fails without being held.
  test::WriteText(dir / "long", std::string(std::size_t{3} << 20, 'x'));
  // The text is one line of 3 MiB with no line end, 24 times the limit of 131072 bytes.
  LineReader reader(MaxNameLineBytes);
  std::string error;
  ASSERT_TRUE(reader.Open((dir / "long").string(), error)) << error;
  EXPECT_EQ(AllLines(reader), std::vector<std::string>{"failure: line 1 is longer than 131072 bytes"});
}

// The read end of a pipe that holds `text` and has no writer left, named
// as a process substitution names one (/dev/fd/N).
class PipeInput {
 public:
  explicit PipeInput(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
    // Nothing reads the pipe yet, so the text must fit into the pipe's buffer; a longer one would
    // block this write for good.
    const ssize_t written = write(ends[1], text.data(), text.size());
    EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
    // With the only write end closed, a reader gets the end of the file after the text instead of
    // waiting for more.
    close(ends[1]);
    ReadEnd = ends[0];
  }
  ~PipeInput() { close(ReadEnd); }
  // The name stands for a descriptor of this process, so it is good only while this object lives.
  std::string Name() const { return "/dev/fd/" + std::to_string(ReadEnd); }

 private:
  int ReadEnd = -1;
};

TEST(LinePasses, EveryPassReadsTheSameLinesWhateverTheInputIs) {
  test::TempDir dir;
  const std::string text = "one\ntwo\r\n\nthree";
  test::WriteText(dir / "list", text);
  const PipeInput pipeInput(text);
  for (const std::string& name : {(dir / "list").string(), pipeInput.Name()}) {
    // The last argument is the number of passes the input must serve. A pipe gives its bytes once,
    // so passes two and three can only come from what was kept of the first.
    LinePasses passes(name, 64, 3);
    for (int pass = 1; pass <= 3; ++pass) {
      std::string error, line;
      ASSERT_TRUE(passes.Begin(error)) << name << " pass " << pass << ": " << error;
      std::vector<std::string> lines;
      LineReader::Next next;
      while ((next = passes.ReadLine(line, error)) == LineReader::Next::Line) lines.push_back(line);
      EXPECT_EQ(next, LineReader::Next::End) << name << " pass " << pass << ": " << error;
      EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\r", "", "three"})) << name << " pass " << pass;
      // Four lines come back, yet the count is 5 once ReadLine has returned End. It is 5 after
      // every pass, so it starts anew with each one instead of adding up.
      EXPECT_EQ(passes.LinesRead(), 5u) << name << " pass " << pass;
    }
  }
}

TEST(LinePasses, AnInputReadOnceIsNeverReadAgainUnlessCopiedToItsEnd) {
  const PipeInput once("a\nb\n");
  LinePasses single(once.Name(), 64, 1);
  std::string error, line;
  ASSERT_TRUE(single.Begin(error)) << error;
  // Reading to the end rules out an unfinished pass as the cause of the refusal below; the single
  // pass announced is what remains.
  while (single.ReadLine(line, error) == LineReader::Next::Line) {
  }
  EXPECT_FALSE(single.Begin(error)) << "a second pass of an input read once, with no copy";

  const PipeInput cut("a\nb\n");
  // Two passes are announced, but only "a" is read before the second begins, so "b" would be
  // missing from it.
  LinePasses stopped(cut.Name(), 64, 2);
  ASSERT_TRUE(stopped.Begin(error)) << error;
  ASSERT_EQ(stopped.ReadLine(line, error), LineReader::Next::Line);
  EXPECT_FALSE(stopped.Begin(error)) << "the copy lacks what the first pass did not read";
  EXPECT_EQ(error, "it was read once, and not to its end");
}

TEST(StandardInputUses, StandardInputIsGivenOnceOnly) {
  StandardInputUses uses;
  std::string error;
  uses.Add("list.txt", "the listing");
  EXPECT_TRUE(uses.Check(error)) << error;
  uses.Add("-", "the listing");
  // A single "-" passes only while the test's own standard input is open, since Check refuses a
  // closed one too. Checking uses nothing up: the same object is checked again after each Add.
  EXPECT_TRUE(uses.Check(error)) << error;
  uses.Add("-", "the other listing");
  EXPECT_FALSE(uses.Check(error));
  EXPECT_EQ(error, "standard input (-) can be given once only, here as the listing and again as the other listing");
}

// Runs with standard input closed, as a process started with <&- has it,
// and gives the test's own back afterwards.
class StandardInputClosedHere {
 public:
  // The copy is made before the body closes descriptor 0; the other way round there would be
  // nothing left to restore.
  StandardInputClosedHere() : Saved(dup(STDIN_FILENO)) { close(STDIN_FILENO); }
  ~StandardInputClosedHere() {
    // dup2 closes whatever holds descriptor 0 by then, the placeholder included, before it puts
    // the saved one back.
    dup2(Saved, STDIN_FILENO);
    close(Saved);
  }

 private:
  int Saved;
};

TEST(StandardInputUses, AClosedStandardInputIsRefusedAndItsPlaceKept) {
  // Declared first and so destroyed last: standard input comes back only after the readers and the
  // directory below are gone.
  const StandardInputClosedHere closed;
  // open gives the lowest free descriptor. Without a placeholder the file opened below would
  // become descriptor 0 and be read as standard input.
  HoldStandardDescriptors();
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "a placeholder holds descriptor 0";
  // Descriptor 0 is open now, yet standard input still counts as closed: the placeholder must not
  // pass for real input.
  EXPECT_FALSE(StandardInputIsOpen());
  test::TempDir dir;
  test::WriteText(dir / "file", "x");
  const int opened = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GT(opened, STDERR_FILENO) << "a file opened now never takes standard input's place";
  close(opened);

  StandardInputUses uses;
  uses.Add("-", "a file");
  std::string error;
  EXPECT_FALSE(uses.Check(error));
  EXPECT_EQ(error, "standard input is closed");
  LineReader reader(64);
  EXPECT_FALSE(reader.Open("-", error));
  EXPECT_EQ(error, "standard input is closed");
  SpooledInput spooled;
  // The reader left the very same message in `error`, so without clearing it a Spool that set no
  // reason would go unnoticed.
  error.clear();
  EXPECT_FALSE(spooled.Spool(error));
  EXPECT_EQ(error, "standard input is closed");
  StandardInputUses none;
  EXPECT_TRUE(none.Check(error)) << "a command that does not read standard input runs without it";
}

}  // namespace
}  // namespace quillon::tool
