// Whole-file digests where the content hash is silent: listings that carry
// SHA-256 and name paths as given, check reading the *sum tools' files, and
// audit against a listing, a hashdeep file and a checksum file, through
// the executable, with hashdeep and the *sum tools run as users run them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pe_image.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// The working directory of the test process, and so of the tool it starts,
// while the object lives.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& directory) : Before(fs::current_path()) { fs::current_path(directory); }
  ~WorkingDirectory() { fs::current_path(Before); }

 private:
  fs::path Before;
};

// What a shell command writes to standard output, run in `directory`; nullopt
// when it does not exit 0.
std::optional<std::string> Shell(const fs::path& directory, const std::string& command) {
  const WorkingDirectory inside(directory);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool Installed(const char* program) {
  return Shell(fs::temp_directory_path(), std::string("command -v ") + program + " >/dev/null").has_value();
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A Linux-like tree: files over 16 KiB (which have no content hash), an
// executable whose content hash is taken from a sample, small files, and
// two directories with a file of the same name.
class EvidenceTest : public ToolFixture {
 protected:
  void SetUp() override {
    Root = Dir / "root";
    fs::create_directories(Root / "etc");
    fs::create_directories(Root / "bin");
    fs::create_directories(Root / "lib");
    WriteText(Root / "etc" / "passwd", "root:x:0:0\n");
    WriteText(Root / "bin" / "passwd", std::string(40000, 'p'));
    WriteText(Root / "lib" / "big.so", Text(PatternBytes(300000)));
    WriteText(Root / "lib" / "mid.dat", Text(PatternBytes(70000)));
    WriteText(Root / "bin" / "tool.exe", Text(ExampleB().Data));
  }

  // Runs the tool inside the root.
  ToolResult RunInRoot(const std::vector<std::string>& arguments) {
    const WorkingDirectory inside(Root);
    return Run(arguments);
  }

  static void ChangeByte(const fs::path& file, std::size_t offset) {
    std::string bytes = ReadText(file);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
    WriteText(file, bytes);
  }

  static std::string ReadText(const fs::path& file) {
    const Bytes bytes = ReadBytes(file.string());
    return Text(bytes);
  }

  fs::path Root;
};

TEST_F(EvidenceTest, ListingsCarrySizeAndSha256AndPathsAsGiven) {
  const ToolResult listed = RunInRoot({"hash", "--listing", "etc", "bin"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  const std::vector<std::string> lines = Lines(listed.Out);
  ASSERT_EQ(lines.size(), 4u) << listed.Out;
  EXPECT_EQ(lines[0], "#quillon listing 2\thash\tsize\tsha256\tpath");
  // The two passwd files apart, each with the digest sha256sum gives it.
  const auto sums = Shell(Root, "sha256sum etc/passwd bin/passwd");
  ASSERT_TRUE(sums.has_value());
  const std::vector<std::string> sumLines = Lines(*sums);
  EXPECT_TRUE(lines[1].ends_with("\t11\t" + sumLines[0].substr(0, 64) + "\tetc/passwd")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("\t40000\t" + sumLines[1].substr(0, 64) + "\tbin/passwd")) << lines[2];
  EXPECT_TRUE(lines[2].starts_with("-\t")) << "over 16 KiB: no content hash, a digest all the same";

  // Inside a root, "." names its files as find and hashdeep -l do.
  const ToolResult dot = RunInRoot({"hash", "--listing", "--digest", "md5,sha1", "."});
  ASSERT_EQ(dot.ExitCode, 0) << dot.Err;
  EXPECT_TRUE(dot.Out.starts_with("#quillon listing 2\thash\tsize\tmd5\tsha1\tpath\n")) << dot.Out;
  EXPECT_TRUE(Contains(dot.Out, "\t./etc/passwd\n")) << dot.Out;
  EXPECT_TRUE(Contains(dot.Out, "\t./lib/big.so\n")) << dot.Out;
  const ToolResult crc = RunInRoot({"hash", "--listing", "--digest", "crc64", "etc"});
  EXPECT_EQ(Lines(crc.Out)[0], "#quillon listing 2\thash\tsize\tpath");

  // Each passwd file is compared with its own line, never the other's.
  WriteText(Dir / "two.list", listed.Out);
  ToolResult audit = RunInRoot({"audit", "-q", (Dir / "two.list").string(), "etc", "bin"});
  EXPECT_EQ(audit.ExitCode, 0) << audit.Out << audit.Err;
  EXPECT_EQ(audit.Out, "matched  etc/passwd\nmatched  bin/passwd\nmatched  bin/tool.exe\n");
}

TEST_F(EvidenceTest, BuildFromANewListingGivesTheBytesOfTheFiles) {
  const ToolResult listed = Run({"hash", "--listing", (Root / "etc").string(), (Root / "bin").string()});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  WriteText(Dir / "new.list", listed.Out);
  const std::string fromFiles =
      Build("files.kfix", {"--package", "pk", (Root / "etc").string(), (Root / "bin").string()});
  const std::string fromListing = Build("listing.kfix", {"--package", "pk", "--from-listing", Path("new.list")});
  EXPECT_EQ(ReadBytes(fromFiles), ReadBytes(fromListing));
}

TEST_F(EvidenceTest, AuditFindsWhatTheContentHashCannotInEveryBaseline) {
  if (!Installed("hashdeep")) GTEST_SKIP() << "hashdeep is not installed";
  // The byte at 20,000 of the executable lies outside its sample: its
  // content hash does not change.
  const ToolResult before = Run({"hash", (Root / "bin" / "tool.exe").string()});
  ASSERT_EQ(before.ExitCode, 0) << before.Err;

  const struct {
    const char* What;
    std::string Command;  // run inside the root
  } baselines[] = {
      {"a quillon listing", std::string(QUILLON_TOOL_PATH) + " hash --listing ."},
      {"a hashdeep file", "hashdeep -r -l ."},
      {"a sha256sum file", "find . -type f -exec sha256sum {} +"},
  };
  for (const auto& baseline : baselines) {
    SCOPED_TRACE(baseline.What);
    SetUp();
    const auto made = Shell(Root, baseline.Command);
    ASSERT_TRUE(made.has_value());
    WriteText(Dir / "baseline", *made);

    const ToolResult unchanged = RunInRoot({"audit", (Dir / "baseline").string(), "."});
    EXPECT_EQ(unchanged.ExitCode, 0) << unchanged.Out << unchanged.Err;
    EXPECT_TRUE(Contains(unchanged.Err, "5 matched, 0 moved, 0 modified, 0 new, 0 no-hash, 0 missing"))
        << unchanged.Err;

    ChangeByte(Root / "lib" / "big.so", 150000);
    WriteText(Root / "lib" / "mid.dat", ReadText(Root / "lib" / "mid.dat") + "xy");
    ChangeByte(Root / "bin" / "tool.exe", 20000);
    EXPECT_EQ(Run({"hash", (Root / "bin" / "tool.exe").string()}).Out.substr(0, 16), before.Out.substr(0, 16))
        << "the change is one the content hash does not see";
    const ToolResult changed = RunInRoot({"audit", "--changed", (Dir / "baseline").string(), "."});
    EXPECT_EQ(changed.ExitCode, 1) << changed.Err;
    EXPECT_TRUE(Contains(changed.Out, "modified ./lib/big.so\n")) << changed.Out;
    EXPECT_TRUE(Contains(changed.Out, "modified ./lib/mid.dat\n")) << changed.Out;
    EXPECT_TRUE(Contains(changed.Out, "modified ./bin/tool.exe\n")) << changed.Out;
    EXPECT_TRUE(Contains(changed.Err, "2 matched, 0 moved, 3 modified, 0 new, 0 no-hash, 0 missing")) << changed.Err;
    fs::remove_all(Root);
  }
}

TEST_F(EvidenceTest, AuditTellsTheBaselineFromItsContent) {
  // Made with sha1 only, named as a listing: hashdeep's all the same. A
  // moved file is found by its digest; a size that differs is modified.
  const auto made = Shell(Root, "hashdeep -c sha1 -r -l .");
  if (!made) GTEST_SKIP() << "hashdeep is not installed";
  WriteText(Dir / "looks-like.list", *made);
  fs::rename(Root / "lib" / "mid.dat", Root / "lib" / "moved.dat");
  WriteText(Root / "etc" / "passwd", "root:x:0:0:longer\n");
  const ToolResult csv = RunInRoot({"audit", "-q", "--csv", "--changed", (Dir / "looks-like.list").string(), "."});
  EXPECT_EQ(csv.ExitCode, 1) << csv.Err;
  const std::vector<std::string> rows = Lines(csv.Out);
  ASSERT_EQ(rows.size(), 3u) << csv.Out;
  EXPECT_TRUE(rows[1].starts_with("modified,./etc/passwd,./etc/passwd,")) << rows[1];
  EXPECT_TRUE(rows[1].ends_with(",sha1\r")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("moved,./lib/moved.dat,./lib/mid.dat,")) << rows[2];

  // A listing written before headers still audits, its paths relative to
  // the directory given; a listing made with `sha256sum *` matches ".".
  WriteText(Dir / "old.list", "-\t40000\tpasswd\n");
  const ToolResult old = Run({"audit", "-q", "--changed", Path("old.list"), (Root / "bin").string()});
  EXPECT_EQ(old.Out, "no-hash  passwd\nnew      tool.exe\n") << old.Err;
  const auto star = Shell(Root / "etc", "sha256sum *");
  ASSERT_TRUE(star.has_value());
  WriteText(Dir / "star.sum", *star);
  const ToolResult dot = Run({"audit", "-q", Path("star.sum"), (Root / "etc").string()});
  EXPECT_EQ(dot.ExitCode, 1) << "the absolute walk is not the names of sha256sum *: " << dot.Out;
  {
    const WorkingDirectory inside(Root / "etc");
    const ToolResult here = Run({"audit", "-q", Path("star.sum"), "."});
    EXPECT_EQ(here.ExitCode, 0) << here.Out << here.Err;
    EXPECT_EQ(here.Out, "matched  ./passwd\n");
  }

  WriteText(Dir / "junk.txt", "this is no baseline\n");
  const ToolResult junk = Run({"audit", Path("junk.txt"), Root.string()});
  EXPECT_EQ(junk.ExitCode, 2);
  EXPECT_TRUE(Contains(junk.Err, "junk.txt: line 1: expected hash, size and path")) << junk.Err;
}

TEST_F(EvidenceTest, CheckReadsTheSumToolsFiles) {
  const auto made =
      Shell(Root, "sha256sum etc/passwd lib/big.so && sha1sum bin/passwd && md5sum --tag lib/mid.dat bin/tool.exe");
  ASSERT_TRUE(made.has_value());
  const std::string sums = (Dir / "all.sums").string();
  WriteText(sums, *made + "not a line\n");
  const ToolResult fine = RunInRoot({"check", sums});
  EXPECT_EQ(fine.ExitCode, 0) << fine.Err;
  EXPECT_EQ(fine.Out, "etc/passwd: OK\nlib/big.so: OK\nbin/passwd: OK\nlib/mid.dat: OK\nbin/tool.exe: OK\n");
  EXPECT_TRUE(Contains(fine.Err, "WARNING: 1 line is improperly formatted\n")) << fine.Err;
  EXPECT_EQ(RunInRoot({"check", "--strict", "--status", sums}).ExitCode, 1);

  // What sha256sum -c says of the same file, beside check.
  ChangeByte(Root / "lib" / "big.so", 150000);
  fs::remove(Root / "etc" / "passwd");
  const ToolResult changed = RunInRoot({"check", "--quiet", "--warn", sums});
  EXPECT_EQ(changed.ExitCode, 1);
  EXPECT_EQ(changed.Out, "etc/passwd: FAILED open or read\nlib/big.so: FAILED\n");
  EXPECT_TRUE(Contains(changed.Err, "all.sums: 6: improperly formatted checksum line\n")) << changed.Err;
  EXPECT_TRUE(Contains(changed.Err, "etc/passwd: No such file or directory\n")) << changed.Err;
  EXPECT_TRUE(Contains(changed.Err, "WARNING: 1 listed file could not be read\n")) << changed.Err;
  EXPECT_TRUE(Contains(changed.Err, "WARNING: 1 computed checksum did NOT match\n")) << changed.Err;
  const auto reference = Shell(Root, "sha256sum -c --quiet " + sums + " 2>/dev/null; true");
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(*reference, "etc/passwd: FAILED open or read\nlib/big.so: FAILED\n");

  const ToolResult ignoring = RunInRoot({"check", "--ignore-missing", "--quiet", sums});
  EXPECT_EQ(ignoring.Out, "lib/big.so: FAILED\n");
  // Names that sha256sum escapes, and its --tag form.
  WriteText(Root / "back\\slash", "b");
  const auto escaped = Shell(Root, "sha256sum 'back\\slash' && sha256sum --tag 'back\\slash'");
  ASSERT_TRUE(escaped.has_value());
  WriteText(Dir / "escaped.sums", *escaped);
  const ToolResult unescaped = RunInRoot({"check", Path("escaped.sums")});
  EXPECT_EQ(unescaped.ExitCode, 0) << unescaped.Err;
  EXPECT_EQ(unescaped.Out, "back\\slash: OK\nback\\slash: OK\n");
}

}  // namespace
}  // namespace quillon::test
