// hash --digest against coreutils' sha256sum, sha1sum and md5sum on real
// files: the same lines byte for byte, their -c reading quillon's, and the
// order of the files kept on every thread count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Status is the command's exit code, or -1 if the shell did not exit normally.
struct ShellResult {
  int Status = -1;
  std::string Out;
};

// The shell's answer to `command`, run in `directory` (standard output
// and error kept in `scratch`).
ShellResult Shell(const std::string& command, const fs::path& directory, const fs::path& scratch) {
  const fs::path out = scratch / "shell.out";
  // The && keeps the command from running in the wrong directory when cd fails. LC_ALL=C keeps the
  // tools' messages untranslated, since tests match words such as FAILED. Standard error goes to
  // its own file, so warnings never mix into Out.
  const std::string line = "cd " + Quote(directory.string()) + " && LC_ALL=C " + command + " >" + Quote(out.string()) +
                           " 2>" + Quote((scratch / "shell.err").string());
  const int status = std::system(line.c_str());
  ShellResult result;
  // std::system returns a wait status, not an exit code: on Linux an exit code of 1 arrives as
  // 256. WEXITSTATUS has a meaning only once WIFEXITED holds.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes bytes = ReadBytes(out);
  result.Out.assign(bytes.begin(), bytes.end());
  return result;
}

// Files of the sizes that matter (empty, one byte, one past the content
// hash's whole-file limit, a few MB) under names the *sum tools escape and
// names they do not.
class DigestTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Tree);
    // The order matters, because tests pick files by index: Paths[1] is the one-byte file with a
    // plain name, Paths[3] the file of 3,145,735 bytes with a newline in its name.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"one byte", {0x78}},
        {"back\\slash", ScrambledBytes(16 * 1024 + 1, 1)},
        {"new\nline", ScrambledBytes(3 * 1024 * 1024 + 7, 2)},
        {"carriage\rreturn", PatternBytes(70000)},
        {"tab\tand \x01 and \xFF", ScrambledBytes(100, 3)},
        {" leading space", ScrambledBytes(5000, 4)},
    };
    for (const auto& [name, content] : files) {
      WriteBytes(Tree / name, content);
      Paths.push_back((Tree / name).string());
    }
  }

  // quillon hash of every file, by its full path.
  ToolResult Hash(std::vector<std::string> arguments) {
    // The subcommand goes first and the paths last, in the order of Paths, so a caller passes just
    // the options.
    arguments.insert(arguments.begin(), "hash");
    for (const std::string& path : Paths) arguments.push_back(path);
    return Run(arguments);
  }

  fs::path Tree = Dir / "tree";
  // Full paths in the order SetUp writes the files. Its size is also the number of output lines
  // the tests expect.
  std::vector<std::string> Paths;
};

// Three algorithms, four line forms and two thread counts make 24 comparisons of the whole output,
// so order, escaping and line ends all have to agree.
TEST_F(DigestTest, PrintsTheSumToolsLinesByteForByte) {
  struct Form {
    std::vector<std::string> Flags;
    std::string SumFlags;
  };
  // With -z the sum tools end lines with NUL and leave names unescaped, so these forms also
  // compare the raw newline, backslash and carriage return in names.
  const Form forms[] = {{{}, ""}, {{"--tag"}, " --tag"}, {{"-z"}, " -z"}, {{"--tag", "-z"}, " --tag -z"}};
  for (const std::string algorithm : {"sha256", "sha1", "md5"}) {
    for (const Form& form : forms) {
      for (const char* jobs : {"1", "3"}) {
        std::vector<std::string> arguments = {"--digest", algorithm, "-j", jobs};
        arguments.insert(arguments.end(), form.Flags.begin(), form.Flags.end());
        const ToolResult ours = Hash(arguments);
        // The *sum tool given the same absolute names.
        std::string names;
        for (const std::string& path : Paths) names += " " + Quote(path);
        const ShellResult theirs = Shell(algorithm + "sum" + form.SumFlags + names, Dir.Path(), Scratch);
        // Stops the test here, since without a successful run of the sum tool (the shell gives 127
        // if it is not installed) there is no reference to compare with.
        ASSERT_EQ(theirs.Status, 0) << algorithm << "sum" << form.SumFlags;
        EXPECT_EQ(ours.ExitCode, 0) << ours.Err;
        EXPECT_EQ(ours.Out, theirs.Out) << algorithm << form.SumFlags << " -j " << jobs;
      }
    }
  }
}

TEST_F(DigestTest, TheSumToolsCheckReadsItsOutput) {
  for (const std::string algorithm : {"sha256", "sha1", "md5"}) {
    for (const bool tagged : {false, true}) {
      std::vector<std::string> arguments = {"--digest", algorithm};
      if (tagged) arguments.push_back("--tag");
      const ToolResult ours = Hash(arguments);
      ASSERT_EQ(ours.ExitCode, 0) << ours.Err;
      WriteText(Scratch / "sums", ours.Out);
      // Without --strict a badly formed line brings just a warning and the exit code can still be
      // 0, which would hide a line the tool could not parse.
      const std::string check = algorithm + "sum -c --strict " + Quote((Scratch / "sums").string());
      const ShellResult checked = Shell(check, Tree, Scratch);
      EXPECT_EQ(checked.Status, 0) << algorithm << (tagged ? " --tag" : "") << "\n" << ours.Out << checked.Out;
      // One verdict per file shows that no line was skipped. The count works because the sum tool
      // escapes the newline in a name, so that name does not spread over two lines.
      EXPECT_EQ(Lines(checked.Out).size(), Paths.size()) << checked.Out;
    }
  }
  // The check is real: a byte changed in the middle of one file fails it.
  const ToolResult sums = Run({"hash", "--digest", "sha256", Paths[3], Paths[1]});
  WriteText(Scratch / "sums", sums.Out);
  Bytes changed = ReadBytes(Paths[3]);
  // Flipping the lowest bit is sure to change the byte and leaves the file's size alone, so the
  // digest is all that can give the change away.
  changed[changed.size() / 2] ^= 1;
  WriteBytes(Paths[3], changed);
  const ShellResult failed = Shell("sha256sum -c " + Quote((Scratch / "sums").string()), Tree, Scratch);
  EXPECT_EQ(failed.Status, 1) << failed.Out;
  // The sum tool prints the newline in the name as a backslash and an n, so the text sought holds
  // those two characters. The OK for the other file shows that the failure stays with the changed
  // one.
  EXPECT_TRUE(Contains(failed.Out, "new\\nline: FAILED")) << failed.Out;
  EXPECT_TRUE(Contains(failed.Out, "one byte: OK")) << failed.Out;
}

TEST_F(DigestTest, StandardInputAndListsOfFilesAreHashedAsArgumentsAre) {
  // The second argument of Run is the text given as standard input; the name - selects it and is
  // also the name printed in the line.
  const ToolResult input = Run({"hash", "--digest", "sha256", "-"}, std::string("abc"));
  EXPECT_EQ(input.ExitCode, 0) << input.Err;
  EXPECT_EQ(input.Out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  -\n");
  const ToolResult tagged = Run({"hash", "--digest", "md5", "--tag", "-"}, std::string("abc"));
  EXPECT_EQ(tagged.Out, "MD5 (-) = 900150983cd24fb0d6963f7d28e17f72\n");

  std::string list;
  // A NUL ends each entry, as -0 expects. With newlines as separators, the name that contains one
  // would be read as two paths.
  for (const std::string& path : Paths) list += path + '\0';
  WriteText(Scratch / "list", list);
  const ToolResult listed = Run({"hash", "--digest", "sha1", "--files-from", (Scratch / "list").string(), "-0"});
  const ToolResult given = Hash({"--digest", "sha1"});
  EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
  EXPECT_EQ(listed.Out, given.Out);
  EXPECT_EQ(Lines(given.Out).size(), Paths.size());  // the newline of a name escaped
}

TEST_F(DigestTest, EveryReadableFileHasItsDigestWhereTheContentHashHasNone) {
  const std::string big = (Tree / "carriage\rreturn").string();  // 70,000 bytes, no executable
  const std::string small = (Tree / "one byte").string();
  const ToolResult contentHash = Run({"hash", big});
  // A content hash that does not exist gives exit code 1, unlike the 2 that a missing file gives
  // further down.
  EXPECT_EQ(contentHash.ExitCode, 1);
  EXPECT_EQ(contentHash.Out, "") << "crc64 still has no hash for it";

  const ToolResult digest = Run({"hash", "--digest", "sha256", big});
  EXPECT_EQ(digest.ExitCode, 0) << digest.Err;
  EXPECT_EQ(digest.Out, Shell("sha256sum " + Quote(big), Dir.Path(), Scratch).Out);

  // Several values a line, in the order given; - for a content hash the
  // file does not have, which is no failure beside the digests.
  const ToolResult several = Run({"hash", "--digest", "crc64,md5", small, big});
  EXPECT_EQ(several.ExitCode, 0) << several.Err;
  const std::vector<std::string> lines = Lines(several.Out);
  ASSERT_EQ(lines.size(), 2u) << several.Out;
  // The content hash is the first 16 characters of the default line. The one-byte file has one,
  // and its plain name puts no backslash before it.
  const std::string smallHash = Run({"hash", small}).Out.substr(0, 16);
  const std::string smallMd5 = Shell("md5sum " + Quote(small), Dir.Path(), Scratch).Out.substr(0, 32);
  // The sum tools start a line with a backslash when its name is escaped, so for the name with a
  // carriage return the 32 digits of the MD5 begin at index 1, not 0.
  const std::string bigMd5 = Shell("md5sum " + Quote(big), Dir.Path(), Scratch).Out.substr(1, 32);
  EXPECT_EQ(lines[0], smallHash + "  " + smallMd5 + "  " + small);
  // The backslash marks the whole line and so stands before the first value, even where that value
  // is the - of an absent hash.
  EXPECT_EQ(lines[1], "\\-  " + bigMd5 + "  " + (Tree / "carriage\\rreturn").string());

  // CSV and JSON name a column by each digest.
  const std::string missing = (Tree / "missing").string();
  const ToolResult csv = Run({"hash", "--digest", "crc64,md5", "--csv", small, big, missing});
  EXPECT_EQ(csv.ExitCode, 2);
  const std::vector<std::string> rows = Lines(csv.Out);
  // A header and three files. Rows end in a carriage return and a newline, and splitting at the
  // newline leaves the carriage return on each row, which is why the expected texts end in \r.
  ASSERT_EQ(rows.size(), 4u) << csv.Out;
  EXPECT_EQ(rows[0], "path,crc64,md5,error\r");
  EXPECT_EQ(rows[1], small + "," + smallHash + "," + smallMd5 + ",\r");
  // rfind from position 0 tests for a prefix: the path, two empty value columns, then the start of
  // the error column, whose wording is left open.
  EXPECT_EQ(rows[3].rfind(missing + ",,,", 0), 0u) << rows[3];
  const ToolResult json = Run({"hash", "--digest", "sha1,crc64", "--json", big});
  const nlohmann::json row = nlohmann::json::parse(json.Out);
  EXPECT_TRUE(row["crc64"].is_null());
  // The leading backslash is skipped again; a SHA-1 is 40 hexadecimal digits.
  EXPECT_EQ(row["sha1"], Shell("sha1sum " + Quote(big), Dir.Path(), Scratch).Out.substr(1, 40));
  EXPECT_TRUE(row["error"].is_null());
}

// Naming crc64 explicitly must change nothing, so output, complaints and exit code are compared in
// the plain, CSV, JSON, NUL-ended and threaded forms.
TEST_F(DigestTest, ContentHashAloneIsTodaysOutput) {
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, {"--csv"}, {"--json"}, {"-z"}, {"-j", "4"}}) {
    std::vector<std::string> named = {"--digest", "crc64"};
    named.insert(named.end(), flags.begin(), flags.end());
    const ToolResult byDefault = Hash(flags), chosen = Hash(named);
    EXPECT_EQ(chosen.Out, byDefault.Out);
    EXPECT_EQ(chosen.Err, byDefault.Err);
    EXPECT_EQ(chosen.ExitCode, byDefault.ExitCode);
    EXPECT_EQ(byDefault.ExitCode, 1) << "the large files have no content hash";
  }
}

TEST_F(DigestTest, OutputKeepsTheOrderOfTheFilesOnEveryThreadCount) {
  // Many files of scattered sizes, with files that cannot be read among
  // them: lines, complaints and exit code the same whatever the threads.
  fs::create_directories(Dir / "many");
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) {
    const fs::path path = Dir / "many" / ("f" + std::to_string(i));
    // Of the 300 entries, 8 are paths that do not exist (5, 42, 79 and so on) and 6 are
    // directories (7, 60, 113 and so on). No number meets both conditions, and f5-missing and f7
    // are the ones looked for below.
    if (i % 37 == 5) {
      files.push_back(path.string() + "-missing");
    } else if (i % 53 == 7) {
      fs::create_directories(path);
      files.push_back(path.string());
    } else {
      // Neighbours differ widely in size: file 37 has 293,003 bytes and file 38 has 922. Later
      // files can thus finish before earlier ones when several threads run, which would show if
      // output followed completion. File 0 is empty.
      WriteBytes(path, ScrambledBytes(static_cast<std::size_t>((i * 7919) % 300000), static_cast<std::uint64_t>(i)));
      files.push_back(path.string());
    }
  }
  for (const std::vector<std::string>& digest :
       {std::vector<std::string>{}, {"--digest", "sha256,crc64"}, {"--digest", "md5", "--json"}}) {
    std::vector<ToolResult> results;
    for (const char* jobs : {"1", "2", "8"}) {
      std::vector<std::string> arguments = {"hash", "-j", jobs};
      arguments.insert(arguments.end(), digest.begin(), digest.end());
      arguments.insert(arguments.end(), files.begin(), files.end());
      results.push_back(Run(arguments));
    }
    // Unreadable files give 2 even in the run without --digest, where large files that lack a
    // content hash would by themselves give 1.
    EXPECT_EQ(results[0].ExitCode, 2);
    EXPECT_TRUE(Contains(results[0].Err, "f5-missing: No such file or directory")) << results[0].Err;
    EXPECT_TRUE(Contains(results[0].Err, "f7: is a directory")) << results[0].Err;
    // The run with one thread is the reference for those with 2 and 8. Standard error is compared
    // as well, so complaints must keep their order too.
    for (const ToolResult& result : results) {
      EXPECT_EQ(result.Out, results[0].Out);
      EXPECT_EQ(result.Err, results[0].Err);
      EXPECT_EQ(result.ExitCode, results[0].ExitCode);
    }
  }
  // The digests' order: by the files' numbers, as given.
  const ToolResult digests = Run({"hash", "--digest", "sha1", "-j", "8", files[2], files[1], files[0]});
  const std::vector<std::string> lines = Lines(digests.Out);
  ASSERT_EQ(lines.size(), 3u);
  // The files were given in reverse, with the empty f0 last, so sorting by name would fail here,
  // and so would printing f0 as soon as it is done.
  EXPECT_TRUE(lines[0].ends_with("/f2") && lines[1].ends_with("/f1") && lines[2].ends_with("/f0")) << digests.Out;
}

TEST_F(DigestTest, RefusesWhatItCannotWrite) {
  // This file exists and can be read, so a refusal in the cases that use it comes from the options
  // alone.
  const std::string file = Paths[1];
  struct Case {
    std::vector<std::string> Arguments;
    std::string ErrorPart;
  };
  const Case cases[] = {
      {{"hash", "--digest", "sha512", file}, "unknown digest 'sha512'"},
      {{"hash", "--digest", "md5,md5", file}, "'md5' named twice"},
      {{"hash", "--digest", "", file}, "empty name"},
      {{"hash", "--tag", file}, "--tag requires --digest"},
      {{"hash", "--tag", "--digest", "sha256,crc64", file}, "no form for the content hash"},
      {{"hash", "--tag", "--digest", "sha256", "--csv", file}, "--csv excludes --tag"},
      {{"hash", "--tag", "--digest", "sha256", "--listing", Dir.Path().string()}, "--listing excludes --tag"},
  };
  for (const Case& c : cases) {
    const ToolResult result = Run(c.Arguments);
    EXPECT_EQ(result.ExitCode, 2) << c.ErrorPart;
    // Nothing may reach standard output before the options are refused, so a caller never takes
    // partial output for a result.
    EXPECT_EQ(result.Out, "") << c.ErrorPart;
    EXPECT_TRUE(Contains(result.Err, c.ErrorPart)) << result.Err;
  }
}

}  // namespace
}  // namespace quillon::test
