// The tool under hostile conditions: special files where a database or a
// manifest belongs, descriptors running out, inputs without line ends, deep
// and looping trees. Each case would hang, answer wrongly or destroy data
// if the tool trusted what it is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// No case here takes a second when the tool is sound; a hang is killed.
constexpr unsigned HangSeconds = 20;

class HostileTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "in");
    WriteText(Dir / "in" / "a.txt", "alpha\n");
    DataBase = (Dir / "db.kfix").string();
    const ToolResult built = Run({"build", "-o", DataBase, "--package", "pk", In()});
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
  }

  // Every run here has limits: a hang is killed.
  ToolResult Run(const std::vector<std::string>& arguments, ToolLimits limits = {0, HangSeconds}) {
    return RunLimitedTool(arguments, Scratch, limits);
  }
  std::string In() const { return (Dir / "in").string(); }

  std::string DataBase;
};

TEST_F(HostileTest, AFifoOrADirectoryAsTheDatabaseIsRefusedAtOnce) {
  const std::string fifo = (Dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = (Dir / "in" / "a.txt").string();
  for (const std::string& dataBase : {fifo, In()}) {
    const std::vector<std::vector<std::string>> commands = {
        {"scan", dataBase, In()}, {"find", dataBase, file}, {"exists", dataBase, file}, {"packages", dataBase},
        {"info", dataBase},       {"verify", dataBase},     {"dump", dataBase},
    };
    const std::string expected = dataBase == fifo ? "not a regular file" : "is a directory";
    for (const auto& command : commands) {
      const ToolResult result = Run(command);
      EXPECT_EQ(result.ExitCode, 2) << command[0] << " " << dataBase << ": " << result.Err;
      EXPECT_TRUE(Contains(result.Err, expected)) << command[0] << " " << dataBase << ": " << result.Err;
    }
  }
}

TEST_F(HostileTest, AFifoAsAFileToLookUpIsRefusedAtOnce) {
  const std::string fifo = (Dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"find", DataBase, fifo},
      {"exists", DataBase, fifo},
      {"hash", fifo},
      {"scan", DataBase, fifo},
      {"build", "-o", (Dir / "x.kfix").string(), "--package", "pk", fifo},
  };
  for (const auto& command : commands) {
    const ToolResult result = Run(command);
    EXPECT_EQ(result.ExitCode, 2) << command[0] << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, fifo + ": not a regular file")) << command[0] << ": " << result.Err;
  }
}

TEST_F(HostileTest, AVeryLongNameIsShortenedInMessages) {
  // An argument of 120,000 bytes, close to the most one may take: each
  // message about it keeps a few kilobytes.
  const std::string name = (Dir / std::string(120000, 'x')).string();
  const std::vector<std::vector<std::string>> commands = {
      {"find", DataBase, name}, {"scan", DataBase, name}, {"info", name}, {"build", "-o", name, In()}};
  for (const auto& command : commands) {
    const ToolResult result = Run(command);
    EXPECT_EQ(result.ExitCode, 2) << command[0];
    const std::vector<std::string> lines = Lines(result.Err);
    ASSERT_FALSE(lines.empty()) << command[0];
    for (const std::string& line : lines) EXPECT_LT(line.size(), 9000u) << command[0];
    EXPECT_TRUE(Contains(result.Err, " bytes left out ...]")) << command[0];
  }
}

TEST_F(HostileTest, FilesThatCannotBeOpenedForWantOfDescriptorsAreErrorsNeverUnknown) {
  // Every file is listed by content; with a few descriptors for many
  // threads, some opens fail. Each such file is an error, the scan says
  // why, and it exits 2; no file is reported unknown or known by name.
  if (UnderSanitizers) {
    // At a dozen descriptors the sanitizers' runtime fails for itself (it
    // cannot start its symbolizer, and UBSan then reported a type mismatch
    // inside std::error_code that the plain build never shows).
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  }
  const fs::path many = Dir / "many";
  fs::create_directories(many);
  for (int i = 0; i < 2000; ++i) {
    // Appended rather than "f" + std::to_string(...): g++ 12 at -O3 reports
    // a false -Wrestrict on operator+(const char*, string&&).
    std::string name = "f";
    name += std::to_string(i);
    WriteText(many / name, name);
  }
  const std::string dataBase = (Dir / "many.kfix").string();
  ASSERT_EQ(Run({"build", "-o", dataBase, many.string()}).ExitCode, 0);

  for (const unsigned limit : {12u, 13u, 16u}) {
    const ToolResult result =
        Run({"scan", "-j", "15", "-d", dataBase, "-d", dataBase, many.string(), "--csv"}, {limit, HangSeconds});
    const std::vector<std::string> rows = Lines(result.Out);
    ASSERT_EQ(rows.size(), 2001u) << "limit " << limit << ": " << result.Err;
    std::size_t errors = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const bool content = Contains(rows[i], ",content,");
      const bool error = Contains(rows[i], ",error,") && Contains(rows[i], "Too many open files");
      EXPECT_TRUE(content || error) << "limit " << limit << ": " << rows[i];
      if (error) ++errors;
    }
    EXPECT_EQ(result.ExitCode, errors > 0 ? 2 : 0) << "limit " << limit << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, std::to_string(errors) + " could not be read")) << result.Err;
  }
}

TEST_F(HostileTest, ManifestsAreReadAsLinesWithinALimit) {
  const fs::path crOnly = Dir / "cr.txt";
  WriteText(crOnly, In() + "\tpk\r" + In() + "\tpk\r");
  const fs::path longLine = Dir / "long.txt";
  WriteText(longLine, std::string(200000, 'x') + "\n");
  const struct {
    std::string Manifest;
    const char* Message;
  } cases[] = {
      {"/dev/zero", "line 1 is longer than"},
      {longLine.string(), "line 1 is longer than"},
      {"/proc/self/mem", "cannot read manifest"},  // reading it at its start fails
      {In(), "is a directory"},
      {crOnly.string(), "line 1: ends its lines with CR alone"},
  };
  const std::string target = (Dir / "out.kfix").string();
  for (const auto& test : cases) {
    const ToolResult result = Run({"build", "-o", target, "--manifest", test.Manifest});
    EXPECT_EQ(result.ExitCode, 2) << test.Manifest << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, test.Message)) << test.Manifest << ": " << result.Err;
    EXPECT_FALSE(fs::exists(target)) << test.Manifest;
  }
}

TEST_F(HostileTest, ListsAndChecksumListingsAreReadAsLinesWithinALimit) {
  // Read whole, /dev/zero would take memory until there is none, and a
  // long line as much as it is long: each is refused at its first line,
  // holding no more than the line's limit. (Lines that end with NUL make
  // /dev/zero an endless run of empty lines, read in bounded memory.)
  if (UnderSanitizers) GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
  const std::string longLine = (Dir / "long.txt").string();
  WriteText(longLine, std::string(std::size_t{32} << 20, 'x'));
  constexpr long MostAboveStartKiB = 12 << 10;
  for (const std::string& list : {longLine, std::string("/dev/zero")}) {
    std::vector<std::vector<std::string>> commands = {
        {"check", list},
        {"hash", "--files-from", list},
        {"find", DataBase, "--files-from", list},
        {"scan", DataBase, "--files-from", list},
        {"inventory", DataBase, "--files-from", list},
        {"audit", list, In()},
        {"build", "-o", (Dir / "out.kfix").string(), "--from-listing", list},
    };
    if (list == longLine) commands.push_back({"check", "-z", list});
    if (list == longLine) commands.push_back({"hash", "-0", "--files-from", list});
    for (const auto& command : commands) {
      const ToolResult start = Run({"info", DataBase});
      const ToolResult result = Run(command);
      EXPECT_EQ(result.ExitCode, 2) << command[0] << " " << list << ": " << result.Err;
      EXPECT_TRUE(Contains(result.Err, list + ": line 1 is longer than ")) << command[0] << ": " << result.Err;
      EXPECT_LT(result.PeakMemoryKiB, start.PeakMemoryKiB + MostAboveStartKiB) << command[0] << " " << list;
    }
  }
}

// Writes `text` into the FIFO at `path` once a reader opens it, as
// `producer > FIFO &` does, on a thread of its own; it gives up when no
// reader comes within HangSeconds.
class FifoWriter {
 public:
  FifoWriter(const fs::path& path, std::string text)
      : Writer([path, text = std::move(text)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HangSeconds);
          int fd = -1;
          // Opening for writing without blocking fails until a reader is there.
          while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (fd < 0) return;
          fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = write(fd, text.data() + done, text.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
          }
          close(fd);
        }) {}

 private:
  std::jthread Writer;
};

TEST_F(HostileTest, AFifoAsAListIsReadOnceWhileItsWriterWrites) {
  // Audit goes over its listing three times: a FIFO opened a second time
  // waits for a writer that is gone, for ever.
  const std::string file = (Dir / "in" / "a.txt").string();
  const ToolResult listed = Run({"hash", "--listing", In()});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  const std::string listing = listed.Out + "0123456789abcdef\t5\t-\tgone.txt\n";
  WriteText(Dir / "in.list", listed.Out);
  const ToolResult hashed = Run({"hash", file});
  ASSERT_EQ(hashed.ExitCode, 0) << hashed.Err;
  const std::string output = (Dir / "out.kfix").string();
  const struct {
    std::vector<std::string> Arguments;  // the FIFO after them, or in place of "FIFO"
    std::string Written;
    int ExitCode;
    std::string Out;
  } cases[] = {
      {{"audit", "--changed", "FIFO", In()}, listing, 1, "missing  gone.txt\n"},
      {{"audit", "--changed", (Dir / "in.list").string(), "FIFO"}, listing, 1, "new      gone.txt\n"},
      {{"check", "FIFO"}, hashed.Out, 0, file + ": OK\n"},
      {{"hash", "--files-from", "FIFO"}, file + "\n", 0, hashed.Out},
      {{"build", "-q", "-o", output, "--from-listing", "FIFO"}, listed.Out, 0, ""},
      {{"build", "-q", "-o", output, "--manifest", "FIFO"}, In() + "\tpk\n", 0, ""},
  };
  for (const auto& c : cases) {
    const fs::path fifo = Dir / "list.fifo";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> arguments = c.Arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("FIFO"), fifo.string());
    ToolResult result;
    {
      const FifoWriter writer(fifo, c.Written);
      result = Run(arguments);
    }
    EXPECT_EQ(result.ExitCode, c.ExitCode) << arguments[0] << ": " << result.Err;
    EXPECT_EQ(result.Out, c.Out) << arguments[0];
  }
}

TEST_F(HostileTest, AuditTellsAFileThatCannotBeReadFromAMissingOne) {
  // With a few descriptors for many threads, some opens fail: each such
  // file is an error row, never missing, and the audit exits 2.
  if (UnderSanitizers) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  const fs::path many = Dir / "many";
  fs::create_directories(many);
  for (int i = 0; i < 2000; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    WriteText(many / name, name);
  }
  const ToolResult listed = Run({"hash", "--listing", many.string()});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  WriteText(Dir / "many.list", listed.Out);
  std::size_t errorsSeen = 0;
  for (const unsigned limit : {5u, 6u, 8u}) {
    const ToolResult result =
        Run({"audit", "-j", "15", "--csv", (Dir / "many.list").string(), many.string()}, {limit, HangSeconds});
    const std::vector<std::string> rows = Lines(result.Out);
    ASSERT_EQ(rows.size(), 2001u) << "limit " << limit << ": " << result.Err;
    std::size_t errors = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const bool matched = rows[i].starts_with("matched,");
      const bool error = rows[i].starts_with("error,");
      EXPECT_TRUE(matched || error) << "limit " << limit << ": " << rows[i];
      if (error) ++errors;
    }
    EXPECT_EQ(result.ExitCode, errors > 0 ? 2 : 0) << "limit " << limit << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, "0 missing")) << result.Err;
    if (errors > 0) {
      EXPECT_TRUE(Contains(result.Err, "; " + std::to_string(errors) + " could not be read")) << result.Err;
    }
    errorsSeen += errors;
  }
  EXPECT_GT(errorsSeen, 0u) << "no open failed at any of the limits";
}

// The commands that write a database, each with -o TARGET and inputs that
// make one: every one holds to the output target's one rule.
struct Writer {
  const char* Name;
  std::vector<std::string> Inputs;
};

std::vector<std::string> WriteTo(const Writer& writer, const fs::path& target) {
  std::vector<std::string> arguments{writer.Name, "-o", target.string()};
  arguments.insert(arguments.end(), writer.Inputs.begin(), writer.Inputs.end());
  return arguments;
}

TEST_F(HostileTest, WritersWriteOnlyARegularFileOrThroughALinkToOne) {
  const fs::path fifo = Dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path directory = Dir / "directory";
  fs::create_directories(directory);
  const fs::path socketPath = Dir / "socket";
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketName = socketPath.string();
  ASSERT_LT(socketName.size(), sizeof address.sun_path);
  std::copy(socketName.begin(), socketName.end(), address.sun_path);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(fifo, Dir / "link-to-fifo");
  fs::create_symlink(Dir / "missing", Dir / "dangling");
  struct Refused {
    fs::path Target;
    const char* Message;
  };
  std::vector<Refused> refused = {
      {fifo, "not a regular file"},
      {directory, "is a directory"},
      {socketPath, "not a regular file"},
      {Dir / "link-to-fifo", "a symbolic link to something that not a regular file"},
      {Dir / "dangling", "a symbolic link to nothing"},
  };
  // A device node, made in the temporary directory (as root only): one
  // like /dev/null, which a rename over it would have replaced.
  const fs::path device = Dir / "null-device";
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) refused.push_back({device, "not a regular file"});
  const Writer writers[] = {{"build", {In()}}, {"merge", {DataBase}}};
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.Name);
    for (const auto& test : refused) {
      const fs::file_type before = fs::symlink_status(test.Target).type();
      const ToolResult result = Run(WriteTo(writer, test.Target));
      EXPECT_EQ(result.ExitCode, 2) << test.Target << ": " << result.Err;
      EXPECT_TRUE(Contains(result.Err, test.Message)) << test.Target << ": " << result.Err;
      EXPECT_EQ(fs::symlink_status(test.Target).type(), before) << test.Target;
    }
  }
  close(listening);

  // A link to a database: the file it points to is replaced, the link stays.
  const fs::path linked = Dir / "linked.kfix";
  const fs::path link = Dir / "link.kfix";
  fs::create_symlink(linked, link);
  WriteText(Dir / "in" / "b.txt", "bravo\n");
  const std::string twoRecords = (Dir / "two.kfix").string();
  ASSERT_EQ(Run({"build", "-q", "-o", twoRecords, In()}).ExitCode, 0);
  for (const Writer& writer : {Writer{"build", {In()}}, Writer{"merge", {twoRecords}}}) {
    SCOPED_TRACE(writer.Name);
    ASSERT_EQ(Run({"build", "-q", "-o", linked.string(), (Dir / "in" / "a.txt").string()}).ExitCode, 0);
    const ToolResult rebuilt = Run(WriteTo(writer, link));
    ASSERT_EQ(rebuilt.ExitCode, 0) << rebuilt.Err;
    EXPECT_TRUE(fs::is_symlink(link));
    const ToolResult counted = Run({"info", linked.string(), "--json"});
    EXPECT_TRUE(Contains(counted.Out, "\"file_records\":2")) << counted.Out;
  }
}

TEST_F(HostileTest, WritersRemoveTheLeftoversOfKilledRunsOfTheirTarget) {
  // A process that is gone: a child that has exited and been waited for.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(gone, &status, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  const fs::path target = Dir / "out.kfix";
  const struct {
    std::string Name;
    bool Removed;
  } cases[] = {
      {"out.kfix.tmp-" + dead + "-123", true},  {"out.kfix.tmp-" + alive + "-123", false},  // a run still going
      {"out.kfix.tmp-" + dead, false},                                                      // not of the pattern
      {"out.kfix.tmp-" + dead + "-12x", false}, {"out.kfix.old", false},
      {"other.kfix.tmp-" + dead + "-1", false},  // another target's
  };
  // A merge killed while it writes leaves its temporary file as these are.
  const Writer writers[] = {{"build", {"--package", "pk", In()}}, {"merge", {DataBase}}};
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.Name);
    for (const auto& test : cases) WriteText(Dir / test.Name, "left over");
    const ToolResult written = Run(WriteTo(writer, target));
    ASSERT_EQ(written.ExitCode, 0) << written.Err;
    for (const auto& test : cases) EXPECT_EQ(fs::exists(Dir / test.Name), !test.Removed) << test.Name;
  }
}

TEST_F(HostileTest, WritersRefuseAnOutputThatIsOneOfTheirInputs) {
  // Each input under its own name, through a link to it and as a hard
  // link: the file, not the name, decides. Each stays as it was.
  const fs::path listing = Dir / "listing.txt";
  const ToolResult listed = Run({"hash", "--listing", In()});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  WriteText(listing, listed.Out);
  const fs::path manifest = Dir / "manifest.txt";
  WriteText(manifest, In() + "\tpk\n");
  const std::string other = (Dir / "other.kfix").string();
  ASSERT_EQ(Run({"build", "-q", "-o", other, "--package", "other", In()}).ExitCode, 0);
  const struct {
    const char* What;
    fs::path Input;
    std::vector<std::string> Before, After;  // the arguments before the input and after it
  } cases[] = {
      {"build --from-listing", listing, {"build", "--from-listing"}, {}},
      {"build --manifest", manifest, {"build", "--manifest"}, {}},
      {"build --image", manifest, {"build", In(), "--image"}, {}},
      {"merge, the first input", DataBase, {"merge"}, {other}},
      {"merge, a later input", DataBase, {"merge", other}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.What);
    const Bytes bytes = ReadBytes(test.Input);
    const fs::path link = Dir / "link-to-input", hardLink = Dir / "hard-link-to-input";
    fs::remove(link);
    fs::remove(hardLink);
    fs::create_symlink(test.Input, link);
    fs::create_hard_link(test.Input, hardLink);
    for (const fs::path& target : {test.Input, link, hardLink}) {
      std::vector<std::string> arguments = test.Before;
      arguments.insert(arguments.begin() + 1, {"-o", target.string()});
      arguments.push_back(test.Input.string());
      arguments.insert(arguments.end(), test.After.begin(), test.After.end());
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 2) << target << ": " << result.Err;
      EXPECT_TRUE(Contains(result.Err, "it is also an input")) << target << ": " << result.Err;
      EXPECT_EQ(ReadBytes(test.Input), bytes) << target;
    }
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST_F(HostileTest, FollowedLinksWalkLikeFindL) {
  // real/ holds a file, a link to itself, a link to its parent, and a link
  // to a sibling directory: the sibling is listed under both of its paths,
  // each loop once, as an error.
  const fs::path tree = Dir / "tree";
  fs::create_directories(tree / "real");
  fs::create_directories(tree / "sibling");
  WriteText(tree / "real" / "file.txt", "alpha\n");
  WriteText(tree / "sibling" / "other.txt", "other\n");
  fs::create_directory_symlink(".", tree / "real" / "loop-self");
  fs::create_directory_symlink("..", tree / "real" / "loop-up");
  fs::create_directory_symlink("../sibling", tree / "real" / "to-sibling");
  const ToolResult result = Run({"scan", "-L", DataBase, tree.string(), "--csv", "-q"});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  const std::string t = tree.string();
  const std::vector<std::string> rows = Lines(result.Out);
  ASSERT_EQ(rows.size(), 6u) << result.Out;
  EXPECT_TRUE(rows[1].starts_with(t + "/real/file.txt,content,")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with(t + "/real/loop-self,error,") && Contains(rows[2], "file system loop")) << rows[2];
  EXPECT_TRUE(rows[3].starts_with(t + "/real/loop-up,error,") && Contains(rows[3], "file system loop")) << rows[3];
  EXPECT_TRUE(rows[4].starts_with(t + "/real/to-sibling/other.txt,unknown,")) << rows[4];
  EXPECT_TRUE(rows[5].starts_with(t + "/sibling/other.txt,unknown,")) << rows[5];
}

TEST_F(HostileTest, DeepTreesWithLinksFollowedTakeNoLongerThanTheWalk) {
  // 1,500 directories deep: a loop check per directory that costs the depth
  // in system calls takes minutes here; one that costs one stat a
  // directory, well under the limit.
  fs::path deep = Dir / "deep";
  const fs::path top = deep;
  fs::create_directories(deep);
  const fs::path before = fs::current_path();
  fs::current_path(deep);
  for (int i = 0; i < 1500; ++i) {
    fs::create_directory("d");
    fs::current_path("d");
  }
  WriteText("bottom.txt", "alpha\n");
  fs::current_path(before);
  const ToolResult result = Run({"scan", "-L", "-q", DataBase, top.string(), "--known"}, {0, 10});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(Lines(result.Out).size(), 1u);
}

TEST_F(HostileTest, InspectingACraftedHeaderTakesBoundedMemory) {
  // A 20 MiB file whose header claims 4 million name keys, a sparse 5 GiB
  // file whose header claims 2 GiB of them, and a valid database of 4
  // million keys: verify and dump read the tables through a few fixed
  // windows and stream their output; info reads the header alone, and
  // neither opens the file through the library, which holds the key table.
  // Each stays within 12 MiB of what the tool takes to start, where holding
  // the 20 MiB of keys would not.
  if (UnderSanitizers) GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
  const auto header = [](std::uint32_t keys) {
    Bytes bytes{'K', 'F', 'I', 'X'};
    for (const std::uint32_t count : {keys, 1u, 1u}) {
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(count >> shift));
    }
    return bytes;
  };
  const fs::path small = Dir / "small.kfix", large = Dir / "large.kfix";
  WriteBytes(small, header(4'000'000));
  fs::resize_file(small, std::uintmax_t{20} << 20);
  WriteBytes(large, header(0x19999999u));
  fs::resize_file(large, std::uintmax_t{5} << 30);
  const fs::path valid = Dir / "valid.kfix";
  {
    DataBaseWriter writer;
    writer.AddPackage(u"pp");
    writer.AddFileRecord(1, 0, 0);
    for (std::uint32_t key = 0; key < 4'000'000; ++key) writer.AddNameKey(NameKey{key, 5});
    WriteBytes(valid, Written(writer));
  }
  // The most resident memory of a child counts the test's own memory that
  // it had before its exec, so each case is held to a start measured just
  // before it: info on the small valid database.
  constexpr long MostAboveStartKiB = 12 << 10;
  const std::vector<std::vector<std::string>> cases = {{"dump", small.string()},   {"verify", small.string()},
                                                       {"info", large.string()},   {"info", small.string()},
                                                       {"verify", valid.string()}, {"info", valid.string()}};
  for (const auto& arguments : cases) {
    const ToolResult start = Run({"info", DataBase});
    const ToolResult result = Run(arguments, {0, 60, false});
    EXPECT_NE(result.ExitCode, -1) << arguments[0] << ": " << result.Err;
    EXPECT_LT(result.PeakMemoryKiB, start.PeakMemoryKiB + MostAboveStartKiB) << arguments[0];
  }
}

}  // namespace
}  // namespace quillon::test
