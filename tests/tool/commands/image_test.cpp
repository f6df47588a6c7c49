// scan --image and build --image end to end, on images that the tests make
// from a tree they write, with the file system tools of the system (none
// needs mounting): each image must give the answers of the tree itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/little_endian.h"
#include "tests/support/pe_image.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// The programs that make the test images, by the Debian package that
// brings each.
struct ImageTool {
  const char* Program;
  const char* Package;
};
constexpr ImageTool ImageTools[] = {
    {"mke2fs", "e2fsprogs"},     {"mkfs.fat", "dosfstools"}, {"mcopy", "mtools"},    {"mdel", "mtools"},
    {"mkntfs", "ntfs-3g"},       {"ntfscp", "ntfs-3g"},      {"xorriso", "xorriso"}, {"sfdisk", "fdisk"},
    {"ewfacquire", "ewf-tools"}, {"qemu-img", "qemu-utils"}, {"icat", "sleuthkit"},
};

// What an MBR or GPT disk of the tree takes (MakeDisk).
const std::vector<std::string> DiskTools = {"mke2fs", "mkfs.fat", "mcopy", "sfdisk"};

// Those of `programs` that are not installed, each with its package, as
// "mkntfs (ntfs-3g)"; empty when all are. The scripts install them all, so
// this is only for a machine where they cannot be.
std::string MissingTools(const std::vector<std::string>& programs) {
  std::string missing;
  for (const std::string& program : programs) {
    const std::string probe = "PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + program + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) continue;
    const char* package = "?";
    for (const ImageTool& tool : ImageTools) {
      if (program == tool.Program) package = tool.Package;
    }
    missing += (missing.empty() ? "" : ", ") + program + " (" + package + ")";
  }
  return missing;
}

// Skips the test when a program it makes its images with is missing.
#define SKIP_WITHOUT_TOOLS(...)                                                              \
  do {                                                                                       \
    const std::string missing = MissingTools({__VA_ARGS__});                                 \
    if (!missing.empty()) GTEST_SKIP() << "cannot make the test images without " << missing; \
  } while (false)

// One row of a report, by what a test compares.
struct Answer {
  std::string Status;
  std::string Tag;
  std::string Package;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << answer.Status << "/" << answer.Tag << "/" << answer.Package;
}

std::string Text(const nlohmann::json& value) {
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A tree of small and large files, an executable, names with spaces and
// non-ASCII letters; a database of it; and images of it.
class ImageTest : public ToolFixture {
 protected:
  void SetUp() override {
    Tree = Dir / "tree";
    Flat = Dir / "flat";
    fs::create_directories(Tree / "sub dir" / "deeper");
    fs::create_directories(Flat);
    for (const fs::path& root : {Tree, Flat}) {
      WriteText(root / "small.txt", "small\n");
      WriteText(root / "empty.txt", "");
      WriteBytes(root / "big.bin", PatternBytes(20000));  // no executable: known by name and size only
      WriteBytes(root / "tool.exe", ExampleB().Data);     // sampled executable
      WriteText(root / "Mixed Case.TXT", "Mixed\n");
    }
    WriteText(Tree / "sub dir" / "na\xC3\xAFve \xC3\xBC.txt", "naive\n");
    WriteBytes(Tree / "sub dir" / "deeper" / "data.dat", PatternBytes(9000));
    WriteText(Tree / "sub dir" / "deeper" / "gone.txt", "soon deleted\n");

    DataBase = (Dir / "known.kfix").string();
    const ToolResult built =
        Run({"build", "-q", "-o", DataBase, "--package", "tree-files", "--tag", "7", Tree.string()});
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
  }

  // The answers of a scan, by the path inside the tree or the image.
  std::map<std::string, Answer> Answers(const std::vector<std::string>& arguments, bool image) {
    std::vector<std::string> all{"scan", "-q", DataBase, "--json"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ToolResult result = Run(all);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    std::map<std::string, Answer> answers;
    for (const std::string& line : Lines(result.Out)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      std::string path = Text(row["path"]);
      if (image) {
        path = Text(row["image_path"]);
        EXPECT_EQ(Text(row["path"]),
                  Text(row["image"]) + (row["partition"].is_null() ? "" : ":" + Text(row["partition"])) + ":" + path);
      }
      answers[path] = {Text(row["status"]), Text(row["tag"]), Text(row["package"])};
    }
    return answers;
  }

  std::map<std::string, Answer> TreeAnswers(const fs::path& root) {
    std::map<std::string, Answer> relative;
    for (const auto& [path, answer] : Answers({root.string()}, false)) {
      relative[path.substr(root.string().size())] = answer;
    }
    return relative;
  }

  std::string MakeExt4(const std::string& name, const fs::path& root) {
    const std::string image = (Dir / name).string();
    Shell("mke2fs -q -F -t ext4 -d " + Quote(root.string()) + " " + Quote(image) + " 8M", "e2fsprogs");
    return image;
  }

  std::string MakeFat(const std::string& name, const fs::path& root) {
    const std::string image = (Dir / name).string();
    Shell("mkfs.fat -C " + Quote(image) + " 8192", "dosfstools");
    std::string copy = "mcopy -s -i " + Quote(image);
    for (const auto& entry : fs::directory_iterator(root)) copy += " " + Quote(entry.path().string());
    Shell(copy + " ::/", "mtools");
    return image;
  }

  // ntfscp copies files into existing directories only: the flat tree.
  std::string MakeNtfs(const std::string& name) {
    const std::string image = (Dir / name).string();
    Shell("truncate -s 16M " + Quote(image) + " && mkntfs -F -q -Q " + Quote(image), "ntfs-3g");
    for (const auto& entry : fs::directory_iterator(Flat)) {
      Shell("ntfscp -q " + Quote(image) + " " + Quote(entry.path().string()) + " " +
                Quote("/" + entry.path().filename().string()),
            "ntfs-3g");
    }
    return image;
  }

  std::string MakeIso(const std::string& name) {
    const std::string image = (Dir / name).string();
    Shell("xorriso -as mkisofs -quiet -J -R -o " + Quote(image) + " " + Quote(Tree.string()), "xorriso");
    return image;
  }

  // A disk with an MBR ("dos") or a GPT ("gpt") partition table: the tree
  // as ext4 in partition 1, as FAT in partition 2.
  std::string MakeDisk(const std::string& name, const std::string& label = "dos") {
    const std::string image = (Dir / name).string();
    const std::string ext = MakeExt4(name + ".p1", Tree), fat = MakeFat(name + ".p2", Tree);
    const bool gpt = label == "gpt";
    Shell("truncate -s 20M " + Quote(image) + " && printf 'label: " + label +
              "\\nstart=2048, size=16384, type=" + (gpt ? "L" : "83") + "\\nstart=18432, size=16384, type=" +
              (gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "c") + "\\n' | sfdisk -q " + Quote(image),
          "fdisk");
    Shell("dd if=" + Quote(ext) + " of=" + Quote(image) + " bs=512 seek=2048 conv=notrunc", "coreutils");
    Shell("dd if=" + Quote(fat) + " of=" + Quote(image) + " bs=512 seek=18432 conv=notrunc", "coreutils");
    return image;
  }

  fs::path Tree, Flat;
  std::string DataBase;
};

// Every image kind: each of its volumes gives exactly the tree's answers.
TEST_F(ImageTest, EachFormatGivesTheAnswersOfItsTree) {
  struct Case {
    const char* Name;
    std::function<std::string()> Make;
    std::vector<std::string> Partitions;  // the partition label of each volume, "" for none
    bool FlatTree;
    std::vector<std::string> Tools;  // what makes the image
  };
  const auto diskAnd = [](std::vector<std::string> more) {
    more.insert(more.begin(), DiskTools.begin(), DiskTools.end());
    return more;
  };
  const std::vector<Case> cases = {
      {"ext4", [&] { return MakeExt4("tree.ext4", Tree); }, {""}, false, {"mke2fs"}},
      {"FAT", [&] { return MakeFat("tree.fat", Tree); }, {""}, false, {"mkfs.fat", "mcopy"}},
      {"NTFS", [&] { return MakeNtfs("flat.ntfs"); }, {""}, true, {"mkntfs", "ntfscp"}},
      {"ISO 9660", [&] { return MakeIso("tree.iso"); }, {""}, false, {"xorriso"}},
      {"MBR disk", [&] { return MakeDisk("disk.raw"); }, {"p1", "p2"}, false, diskAnd({})},
      {"GPT disk", [&] { return MakeDisk("gpt.raw", "gpt"); }, {"p1", "p2"}, false, diskAnd({})},
      {"split raw",
       [&] {
         const std::string disk = MakeDisk("whole.raw");
         Shell("split -b 4M -d -a 3 --numeric-suffixes=1 " + Quote(disk) + " " + Quote((Dir / "split.").string()),
               "coreutils");
         return (Dir / "split.001").string();
       },
       {"p1", "p2"},
       false,
       diskAnd({})},
      {"E01 in segments",
       [&] {
         const std::string disk = MakeDisk("acquired.raw");
         Shell(
             "ewfacquire -u -q -t " + Quote((Dir / "evidence").string()) + " -f encase6 -c none -S 1MiB " + Quote(disk),
             "ewf-tools");
         EXPECT_TRUE(fs::exists(Dir / "evidence.E02"));
         return (Dir / "evidence.E01").string();
       },
       {"p1", "p2"},
       false,
       diskAnd({"ewfacquire"})},
      {"VMDK",
       [&] {
         const std::string disk = MakeDisk("vm.raw");
         Shell("qemu-img convert -f raw -O vmdk " + Quote(disk) + " " + Quote((Dir / "vm.vmdk").string()),
               "qemu-utils");
         return (Dir / "vm.vmdk").string();
       },
       {"p1", "p2"},
       false,
       diskAnd({"qemu-img"})},
      {"VHD",
       [&] {
         const std::string disk = MakeDisk("hd.raw");
         Shell("qemu-img convert -f raw -O vpc " + Quote(disk) + " " + Quote((Dir / "hd.vhd").string()), "qemu-utils");
         return (Dir / "hd.vhd").string();
       },
       {"p1", "p2"},
       false,
       diskAnd({"qemu-img"})},
  };
  const std::map<std::string, Answer> tree = TreeAnswers(Tree), flat = TreeAnswers(Flat);
  ASSERT_EQ(tree.size(), 8u);
  EXPECT_EQ(tree.at("/tool.exe"), (Answer{"content", "7", "tree-files"}));
  EXPECT_EQ(tree.at("/big.bin"), (Answer{"name", "", ""}));
  std::string skipped;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    if (const std::string missing = MissingTools(test.Tools); !missing.empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + test.Name + ": no " + missing;
      continue;
    }
    const std::string image = test.Make();
    if (HasFatalFailure()) return;
    const ToolResult result = Run({"scan", "-q", DataBase, "--image", image, "--json"});
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    std::map<std::string, std::map<std::string, Answer>> byVolume;
    for (const std::string& line : Lines(result.Out)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      EXPECT_EQ(Text(row["image"]), image);
      EXPECT_EQ(row["deleted"], false);
      const std::string partition = Text(row["partition"]), path = Text(row["image_path"]);
      EXPECT_EQ(Text(row["path"]), image + (partition.empty() ? "" : ":" + partition) + ":" + path);
      byVolume[partition][path] = {Text(row["status"]), Text(row["tag"]), Text(row["package"])};
    }
    ASSERT_EQ(byVolume.size(), test.Partitions.size());
    for (const std::string& partition : test.Partitions) {
      EXPECT_EQ(byVolume[partition], test.FlatTree ? flat : tree) << "partition " << partition;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other formats passed; cannot make " << skipped;
}

// build --image writes the bytes that build of the tree writes.
TEST_F(ImageTest, BuildFromAnImageWritesTheTreesDatabase) {
  SKIP_WITHOUT_TOOLS("mke2fs", "mkfs.fat", "mcopy", "sfdisk", "mkntfs", "ntfscp");
  const std::string fromTree = (Dir / "tree.kfix").string();
  ASSERT_EQ(Run({"build", "-q", "-o", fromTree, "--package", "p1", "--tag", "4", Tree.string(), "--package", "p2",
                 "--tag", "9", Flat.string()})
                .ExitCode,
            0);
  const std::string ext = MakeExt4("tree.ext4", Tree), ntfs = MakeNtfs("flat.ntfs");
  const std::string disk = MakeDisk("disk.raw");
  ASSERT_FALSE(HasFatalFailure());

  const std::string fromImages = (Dir / "images.kfix").string();
  const ToolResult built = Run({"build", "-q", "-o", fromImages, "--package", "p1", "--tag", "4", "--image", ext,
                                "--package", "p2", "--tag", "9", "--image", ntfs});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  EXPECT_EQ(ReadBytes(fromImages), ReadBytes(fromTree));

  // A manifest names images by "image:"; --partition chooses the FAT one.
  const fs::path manifest = Dir / "inputs.txt";
  WriteText(manifest, "image:" + disk + "\tp1\t4\n" + Flat.string() + "\tp2\t9\n");
  const std::string fromManifest = (Dir / "manifest.kfix").string();
  const ToolResult listed =
      Run({"build", "-q", "-o", fromManifest, "--partition", "2", "--manifest", manifest.string()});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  EXPECT_EQ(ReadBytes(fromManifest), ReadBytes(fromTree));
}

TEST_F(ImageTest, PartitionsAndOffsetsChooseTheVolume) {
  SKIP_WITHOUT_TOOLS("mke2fs", "mkfs.fat", "mcopy", "sfdisk");
  const std::string disk = MakeDisk("disk.raw");
  const std::string ext = MakeExt4("tree.ext4", Tree);
  ASSERT_FALSE(HasFatalFailure());
  const std::map<std::string, Answer> tree = TreeAnswers(Tree);

  const ToolResult second = Run({"scan", "-q", DataBase, "--image", disk, "--partition", "2", "--csv"});
  ASSERT_EQ(second.ExitCode, 0) << second.Err;
  const std::vector<std::string> rows = Lines(second.Out);
  ASSERT_EQ(rows.size(), tree.size() + 1);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].rfind(disk + ":p2:/", 0), 0u) << rows[i];

  // Partition 1 starts at sector 2048.
  const ToolResult atOffset = Run({"scan", "-q", DataBase, "--image", disk, "--offset", "1048576"});
  ASSERT_EQ(atOffset.ExitCode, 0) << atOffset.Err;
  const std::vector<std::string> lines = Lines(atOffset.Out);
  ASSERT_EQ(lines.size(), tree.size());
  EXPECT_EQ(lines[0], "content  7    tree-files  " + disk + ":@1048576:/Mixed Case.TXT");

  struct Refusal {
    std::vector<std::string> Arguments;
    std::string Error;
  };
  const std::vector<Refusal> refusals = {
      {{"--image", disk, "--partition", "3"}, disk + ": there is no partition 3: the table has 2"},
      {{"--image", ext, "--partition", "1"}, ext + ": the image has no partition table"},
      {{"--image", disk, "--offset", "1000"}, disk + ":@1000: no file system that can be read at this offset"},
      {{"--image", disk, "--offset", "999999999"}, disk + ":@999999999: the offset is past the end of the image"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> arguments{"scan", DataBase};
    arguments.insert(arguments.end(), refusal.Arguments.begin(), refusal.Arguments.end());
    const ToolResult refused = Run(arguments);
    EXPECT_EQ(refused.ExitCode, 2) << refusal.Error;
    EXPECT_NE(refused.Err.find("quillon: " + refusal.Error), std::string::npos) << refused.Err;
  }
}

// Names that need escaping (a byte outside UTF-8, a newline) are shown
// inside an image as on the disk: escaped in text, marked in CSV, with
// their bytes in JSON, and known by the same name key.
TEST_F(ImageTest, NamesThatNeedEscapingAreShownAsOnDisk) {
  SKIP_WITHOUT_TOOLS("mke2fs");
  const fs::path odd = Dir / "odd";
  fs::create_directories(odd);
  WriteBytes(odd / "big\xFF.bin", PatternBytes(20000));  // known by name and size only
  WriteText(odd / "line\nbreak.txt", "small\n");
  const std::string known = (Dir / "odd.kfix").string();
  ASSERT_EQ(Run({"build", "-q", "-o", known, odd.string()}).ExitCode, 0);
  const std::string image = MakeExt4("odd.ext4", odd);
  ASSERT_FALSE(HasFatalFailure());

  struct Case {
    std::vector<std::string> Format;
    std::vector<std::string> Expected;  // the lines of the report, in order
  };
  const std::string shown = image + ":/";
  const std::vector<Case> cases = {
      {{},
       {"\\name     -    -        " + shown + "big\\xff.bin",
        "\\content  0    odd      " + shown + "line\\nbreak.txt"}},
      // The address, last, is the inode the image gives each file (ADDRESS
      // here: mke2fs takes the files in the order the system lists them).
      {{"--csv"},
       {"path,status,tag,package,database,error,image,partition,image_path,deleted,size,address\r",
        "\\" + shown + "big\\xff.bin,name,,," + known + ",," + image + ",,\\/big\\xff.bin,false,20000,ADDRESS\r",
        "\\" + shown + "line\\nbreak.txt,content,0,odd," + known + ",," + image +
            ",,\\/line\\nbreak.txt,false,6,ADDRESS\r"}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments{"scan", "-q", known, "--image", image};
    arguments.insert(arguments.end(), test.Format.begin(), test.Format.end());
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    std::vector<std::string> lines = Lines(result.Out);
    for (std::size_t i = 1; i < lines.size() && !test.Format.empty(); ++i) {
      std::string& line = lines[i];
      const std::size_t comma = line.rfind(',');
      ASSERT_NE(comma, std::string::npos) << line;
      const std::string address = line.substr(comma + 1, line.size() - comma - 2);
      EXPECT_FALSE(address.empty()) << line;
      EXPECT_EQ(address.find_first_not_of("0123456789"), std::string::npos) << line;
      line = line.substr(0, comma + 1) + "ADDRESS\r";
    }
    EXPECT_EQ(lines, test.Expected);
  }

  // JSON: the bytes of the path inside the image are those of the path
  // below the tree.
  std::map<std::string, std::string> treeBytes;
  const ToolResult tree = Run({"scan", "-q", known, "--json", odd.string()});
  for (const std::string& line : Lines(tree.Out)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    treeBytes[Text(row["status"])] = Text(row["path_bytes"]);
  }
  const ToolResult json = Run({"scan", "-q", known, "--image", image, "--json"});
  const std::vector<std::string> rows = Lines(json.Out);
  ASSERT_EQ(rows.size(), 2u) << json.Out;
  for (const std::string& line : rows) {
    const nlohmann::json row = nlohmann::json::parse(line);
    const std::string bytes = Text(row["image_path_bytes"]);
    ASSERT_FALSE(bytes.empty()) << line;
    const std::string& onDisk = treeBytes[Text(row["status"])];
    EXPECT_EQ(onDisk.substr(onDisk.size() - bytes.size()), bytes) << line;
  }
}

// Rows of image files carry the size and the metadata address that icat
// reaches the file by, and with --digest the digests of its bytes read
// through the image; the text row keeps its columns.
TEST_F(ImageTest, RowsCarryTheSizeTheAddressAndTheDigests) {
  SKIP_WITHOUT_TOOLS("mke2fs", "mkfs.fat", "mcopy", "mkntfs", "ntfscp", "icat");
  const fs::path files = Dir / "files";
  fs::create_directories(files);
  WriteText(files / "abc.txt", "abc");
  WriteText(files / "empty.txt", "");
  WriteBytes(files / "large.bin", PatternBytes(600000));  // more than one piece of a streamed read
  WriteBytes(files / "tool.exe", ExampleB().Data);
  const std::string ntfs = (Dir / "files.ntfs").string();
  Shell("truncate -s 16M " + Quote(ntfs) + " && mkntfs -F -q -Q " + Quote(ntfs), "ntfs-3g");
  for (const auto& entry : fs::directory_iterator(files)) {
    Shell("ntfscp -q " + Quote(ntfs) + " " + Quote(entry.path().string()) + " " +
              Quote("/" + entry.path().filename().string()),
          "ntfs-3g");
  }
  const std::vector<std::pair<std::string, std::string>> images = {
      {"ext4", MakeExt4("files.ext4", files)}, {"FAT", MakeFat("files.fat", files)}, {"NTFS", ntfs}};
  ASSERT_FALSE(HasFatalFailure());
  const auto digestOf = [&](const fs::path& file) {
    const ToolResult hashed = Run({"hash", "--digest", "sha256", file.string()});
    EXPECT_EQ(hashed.ExitCode, 0) << hashed.Err;
    return hashed.Out.substr(0, 64);
  };
  for (const auto& [kind, image] : images) {
    SCOPED_TRACE(kind);
    const ToolResult result = Run({"scan", "-q", DataBase, "--image", image, "--json", "--digest", "sha256"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    std::map<std::string, std::string> statuses;
    for (const std::string& line : Lines(result.Out)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      const std::string name = Text(row["image_path"]).substr(1);
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::exists(files / name)) << line;
      statuses[name] = Text(row["status"]);
      EXPECT_EQ(row["size"], fs::file_size(files / name)) << line;
      const std::string digest = digestOf(files / name);
      EXPECT_EQ(row["sha256"], digest) << line;
      // icat gives the file's bytes by the row's address.
      ASSERT_TRUE(row["address"].is_number_unsigned()) << line;
      const fs::path copy = Scratch / "icat.out";
      Shell("sh -c " + Quote("icat " + Quote(image) + " " + row["address"].dump() + " > " + Quote(copy.string())),
            "sleuthkit");
      EXPECT_EQ(digestOf(copy), digest) << line;
    }
    EXPECT_EQ(
        statuses,
        (std::map<std::string, std::string>{
            {"abc.txt", "unknown"}, {"empty.txt", "content"}, {"large.bin", "unknown"}, {"tool.exe", "content"}}));
    // The verdicts are those of a scan without digests, and the text row
    // has its five columns, with or without the flags it does not take.
    const ToolResult plain = Run({"scan", "-q", DataBase, "--image", image, "--csv"});
    const ToolResult digested = Run({"scan", "-q", DataBase, "--image", image, "--csv", "--digest", "sha1"});
    const auto withoutLast = [](const std::string& csv) {
      std::vector<std::string> lines;
      for (const std::string& line : Lines(csv)) lines.push_back(line.substr(0, line.rfind(',')) + "\r");
      return lines;
    };
    EXPECT_EQ(withoutLast(digested.Out), Lines(plain.Out));
    const ToolResult text = Run({"scan", "-q", DataBase, "--image", image});
    for (const std::string& line : Lines(text.Out)) {
      EXPECT_EQ(line.rfind(image + ":", 0), std::string::npos) << line;
      EXPECT_NE(line.find("  " + image + ":/"), std::string::npos) << line;
    }
    EXPECT_EQ(Lines(text.Out).size(), 4u) << text.Out;
  }
}

TEST_F(ImageTest, DeletedFilesAreCountedOrTakenWhenAsked) {
  SKIP_WITHOUT_TOOLS("mkfs.fat", "mcopy", "mdel");
  const std::string fat = MakeFat("deleted.fat", Tree);
  Shell("mdel -i " + Quote(fat) + " " + Quote("::/sub dir/deeper/gone.txt"), "mtools");
  ASSERT_FALSE(HasFatalFailure());

  const ToolResult without = Run({"scan", DataBase, "--image", fat, "--json"});
  ASSERT_EQ(without.ExitCode, 0) << without.Err;
  EXPECT_EQ(Lines(without.Out).size(), 7u);
  EXPECT_NE(without.Err.find("1 deleted file (--deleted takes them)"), std::string::npos) << without.Err;

  const ToolResult with = Run({"scan", "-q", DataBase, "--image", fat, "--deleted", "--json"});
  ASSERT_EQ(with.ExitCode, 0) << with.Err;
  const std::vector<std::string> rows = Lines(with.Out);
  ASSERT_EQ(rows.size(), 8u);
  std::size_t deleted = 0;
  for (const std::string& line : rows) {
    const nlohmann::json row = nlohmann::json::parse(line);
    if (row["deleted"] != true) continue;
    ++deleted;
    // FAT keeps the name but its first letter; the content is still there.
    EXPECT_EQ(Text(row["image_path"]).rfind("/sub dir/deeper/", 0), 0u) << line;
    EXPECT_EQ(Text(row["status"]), "content") << line;
    EXPECT_EQ(Text(row["tag"]), "7") << line;
  }
  EXPECT_EQ(deleted, 1u);
  const ToolResult text = Run({"scan", "-q", DataBase, "--image", fat, "--deleted", "--known"});
  EXPECT_NE(text.Out.find("ne.txt (deleted)\n"), std::string::npos) << text.Out;
}

// What a command prints on its standard output (the image tools' listings).
std::string ShellOutput(const std::string& command) {
  const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" LC_ALL=C.UTF-8 " + command + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// The inode of `path` inside an ext2 image.
std::string InodeOf(const std::string& image, const std::string& path) {
  const std::string stat = ShellOutput("debugfs -R " + Quote("stat " + path) + " " + Quote(image));
  const std::size_t at = stat.find("Inode: ");
  if (at == std::string::npos) return "";
  return stat.substr(at + 7, stat.find_first_not_of("0123456789", at + 7) - at - 7);
}

// With --deleted, a deleted file whose blocks a newer file took is counted
// among those whose content is gone, not read as its own (FAT read the
// newer file's clusters, or failed as though the image ended), and a file
// that no directory names any more (an orphan) is taken under the path the
// reader gives it.
TEST_F(ImageTest, DeletedFilesWhoseBlocksAreTakenAreCountedAndOrphansAreTaken) {
  SKIP_WITHOUT_TOOLS("mke2fs", "mkfs.fat", "mcopy", "mdel");
  const fs::path newer = Dir / "newer.bin";
  WriteBytes(newer, PatternBytes(60000));
  struct Case {
    const char* Name;
    std::function<std::string()> Make;
    std::string DeletedRow;  // the path of the deleted row, empty for none
  };
  const std::vector<Case> cases = {
      {"FAT, clusters taken",
       [&] {
         const std::string image = MakeFat("reused.fat", Tree);
         Shell("mdel -i " + Quote(image) + " " + Quote("::/tool.exe"), "mtools");
         Shell("mcopy -i " + Quote(image) + " " + Quote(newer.string()) + " " + Quote("::/sub dir/newer.bin"),
               "mtools");
         return image;
       },
       ""},
      {"ext2, orphan",
       [&] {
         const std::string image = (Dir / "orphan.ext2").string();
         Shell("mke2fs -q -F -t ext2 -b 1024 -d " + Quote(Flat.string()) + " " + Quote(image) + " 4M", "e2fsprogs");
         const std::string inode = InodeOf(image, "tool.exe");
         EXPECT_FALSE(inode.empty());
         // The newer file's entry overwrites the deleted name; its blocks
         // are taken while the deleted file's are still in use.
         Shell("debugfs -w -R " + Quote("unlink tool.exe") + " " + Quote(image), "e2fsprogs");
         Shell("debugfs -w -R " + Quote("write " + newer.string() + " newer.bin") + " " + Quote(image), "e2fsprogs");
         Shell("debugfs -w -R " + Quote("kill_file <" + inode + ">") + " " + Quote(image), "e2fsprogs");
         return image;
       },
       "/$OrphanFiles/OrphanFile-"},
      {"ext2, orphan whose blocks are taken",
       [&] {
         const std::string image = (Dir / "orphan-reused.ext2").string();
         Shell("mke2fs -q -F -t ext2 -b 1024 -d " + Quote(Flat.string()) + " " + Quote(image) + " 4M", "e2fsprogs");
         const std::string inode = "<" + InodeOf(image, "tool.exe") + ">";
         // The inode is held while the newer file is written, so that the
         // newer file takes the blocks alone.
         for (const std::string& step :
              std::vector<std::string>{"unlink tool.exe", "kill_file " + inode, "seti " + inode,
                                       "write " + newer.string() + " newer.bin", "freei " + inode}) {
           Shell("debugfs -w -R " + Quote(step) + " " + Quote(image), "e2fsprogs");
         }
         return image;
       },
       ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string image = test.Make();
    if (HasFatalFailure()) return;
    const ToolResult result = Run({"scan", DataBase, "--image", image, "--deleted", "--json"});
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    std::vector<std::string> deleted;
    for (const std::string& line : Lines(result.Out)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      EXPECT_NE(Text(row["status"]), "error") << line;
      if (row["deleted"] != true) continue;
      deleted.push_back(Text(row["image_path"]));
      EXPECT_EQ(Text(row["status"]), "content") << line;
      EXPECT_EQ(Text(row["tag"]), "7") << line;
    }
    if (test.DeletedRow.empty()) {
      EXPECT_TRUE(deleted.empty()) << result.Out;
      EXPECT_NE(result.Err.find("1 deleted file whose content is gone"), std::string::npos) << result.Err;
    } else {
      ASSERT_EQ(deleted.size(), 1u) << result.Out;
      EXPECT_EQ(deleted[0].rfind(test.DeletedRow, 0), 0u) << deleted[0];
    }
  }
}

// An NTFS file deleted by the NTFS driver: its name stays in the index of
// its directory, its metadata only through its address, whose sequence
// number the deletion moved on. Deleting needs the driver mounted (no NTFS
// tool deletes without it), so the test needs FUSE and may mount.
TEST_F(ImageTest, DeletedNtfsFilesAreReadThroughTheirAddress) {
  SKIP_WITHOUT_TOOLS("mkntfs", "ntfscp");
  if (MissingTools({"ntfs-3g"}) != "" || std::system("test -w /dev/fuse") != 0) {
    GTEST_SKIP() << "cannot delete a file on NTFS without mounting it (ntfs-3g and /dev/fuse)";
  }
  const std::string image = MakeNtfs("deleted.ntfs");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path mount = Dir / "mount";
  fs::create_directories(mount);
  const std::string mounted =
      "PATH=\"$PATH:/usr/sbin:/sbin\" ntfs-3g " + Quote(image) + " " + Quote(mount.string()) + " >/dev/null 2>&1";
  if (std::system(mounted.c_str()) != 0) GTEST_SKIP() << "cannot mount NTFS here (no FUSE mounts allowed)";
  std::error_code ignored;
  fs::create_directories(mount / "Users" / "alice", ignored);
  fs::copy_file(Flat / "tool.exe", mount / "Users" / "alice" / "report7.exe", ignored);
  fs::remove(mount / "Users" / "alice" / "report7.exe", ignored);
  fs::remove(mount / "tool.exe", ignored);
  const std::string unmount = "umount " + Quote(mount.string()) + " >/dev/null 2>&1 || fusermount -u " +
                              Quote(mount.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(unmount.c_str()), 0);

  const ToolResult result = Run({"scan", DataBase, "--image", image, "--deleted", "--json"});
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  std::map<std::string, Answer> deleted;
  for (const std::string& line : Lines(result.Out)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    if (row["deleted"] == true) deleted[Text(row["image_path"])] = {Text(row["status"]), Text(row["tag"]), ""};
  }
  const Answer known{"content", "7", ""};
  EXPECT_EQ(deleted, (std::map<std::string, Answer>{{"/Users/alice/report7.exe", known}, {"/tool.exe", known}}))
      << result.Out;
  EXPECT_NE(result.Err.find("0 deleted files whose content is gone"), std::string::npos) << result.Err;

  // --deleted reads images only.
  const ToolResult refused = Run({"scan", DataBase, Tree.string(), "--deleted"});
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("scan: --deleted applies to disk images only"), std::string::npos) << refused.Err;
}

// An ext2 image of `levels` directories, each inside the one before
// ("/d/d/d..."), and a file in the deepest; made with debugfs, which needs
// no mounting.
std::string MakeDeepExt2(const fs::path& folder, unsigned levels) {
  const std::string image = (folder / "deep.ext2").string();
  const fs::path commands = folder / "deep.debugfs";
  std::string script;
  for (unsigned i = 0; i < levels; ++i) script += "mkdir d\ncd d\n";
  WriteText(folder / "bottom.txt", "small\n");
  script += "write " + (folder / "bottom.txt").string() + " small.txt\n";
  WriteText(commands, script);
  const unsigned blocks = levels + 2048;  // a block for each directory, 1 KiB each
  Shell("mke2fs -q -F -t ext2 -b 1024 -I 128 -N " + std::to_string(levels + 64) + " " + Quote(image) + " " +
            std::to_string(blocks),
        "e2fsprogs");
  Shell("debugfs -w -f " + Quote(commands.string()) + " " + Quote(image), "e2fsprogs");
  return image;
}

// Images that cannot be read, each beside a good one: an error row naming
// the image (and the partition), the good image's rows, exit status 2, in
// bounded memory; build --image refuses each alike.
TEST_F(ImageTest, BadImagesAreErrorsAndTheScanGoesOn) {
  SKIP_WITHOUT_TOOLS("mke2fs", "mkfs.fat", "mcopy", "sfdisk", "ewfacquire", "qemu-img");
  const std::string good = MakeExt4("good.ext4", Tree);
  const std::string disk = MakeDisk("disk.raw");
  ASSERT_FALSE(HasFatalFailure());
  Shell("ewfacquire -u -q -t " + Quote((Dir / "cut").string()) + " -f encase6 -c none -S 1MiB " + Quote(disk),
        "ewf-tools");
  ASSERT_FALSE(HasFatalFailure());
  // An E01 set of a FAT image in segments of 1 MiB, each case a copy with
  // a segment taken away.
  const std::string fat = MakeFat("segmented.fat", Tree);
  Shell("ewfacquire -u -q -t " + Quote((Dir / "seg").string()) + " -f encase6 -c none -S 1MiB " + Quote(fat),
        "ewf-tools");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fs::exists(Dir / "seg.E07"));
  const auto segmentsWithout = [&](const std::string& folder, const std::vector<std::string>& left) {
    fs::create_directories(Dir / folder);
    for (const auto& entry : fs::directory_iterator(Dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("seg.E", 0) != 0) continue;
      bool leave = false;
      for (const std::string& out : left) leave = leave || name == out;
      if (!leave) fs::copy_file(entry.path(), Dir / folder / name);
    }
    return (Dir / folder / "seg.E01").string();
  };

  struct Case {
    const char* Name;
    std::function<std::string()> Make;
    std::string Where;  // what the error row names
    std::string Reason;
    bool ErrorsOnly = false;  // no file of the image gets an answer
  };
  const std::vector<Case> cases = {
      {"missing", [&] { return (Dir / "missing.img").string(); }, "", "cannot open the image"},
      {"empty",
       [&] {
         WriteText(Dir / "empty.img", "");
         return (Dir / "empty.img").string();
       },
       "", "the image is empty"},
      {"no file system",
       [&] {
         WriteBytes(Dir / "noise.img", PatternBytes(1 << 20));
         return (Dir / "noise.img").string();
       },
       "", "no partition table and no file system"},
      {"unsupported format",
       [&] {
         Shell("qemu-img convert -f raw -O qcow2 " + Quote(disk) + " " + Quote((Dir / "disk.qcow2").string()),
               "qemu-utils");
         return (Dir / "disk.qcow2").string();
       },
       "", "qcow2 is not read: convert it with qemu-img convert -O raw"},
      {"damaged file system",
       [&] {
         const std::string image = MakeExt4("damaged.ext4", Tree);
         Shell("dd if=/dev/zero of=" + Quote(image) + " bs=1024 seek=1 count=1 conv=notrunc", "coreutils");
         return image;
       },
       "", "no partition table and no file system"},
      {"directory larger than its file system",
       [&] {
         // ext2 of the first revision (128-byte inodes, 1 KiB blocks): the
         // root directory's inode claims 4 GiB.
         const std::string image = (Dir / "huge-root.ext2").string();
         Shell("mke2fs -q -F -t ext2 -r 0 -b 1024 -N 16 -d " + Quote(Flat.string()) + " " + Quote(image) + " 256k",
               "e2fsprogs");
         Bytes bytes = ReadBytes(image);
         constexpr std::size_t GroupDescriptors = 2048, InodeSize = 128, RootInode = 2, SizeField = 4;
         const std::size_t inodeTable = DecodeFixed32(bytes.data() + GroupDescriptors + 8) * std::size_t{1024};
         EncodeFixed32(bytes.data() + inodeTable + (RootInode - 1) * InodeSize + SizeField, 0xFFFFFFFFu);
         WriteBytes(image, bytes);
         return image;
       },
       ":/", "more than the 262144 of its file system: the file system is damaged"},
      {"partition cut short",
       [&] {
         // The image ends where partition 2 starts.
         const fs::path image = Dir / "short.raw";
         fs::copy_file(disk, image);
         fs::resize_file(image, 18432 * 512);
         return image.string();
       },
       ":p2", "the image ends"},
      {"E01 segment cut short",
       [&] {
         fs::resize_file(Dir / "cut.E02", 4096);
         return (Dir / "cut.E01").string();
       },
       "", "segment cut.E02 of the E01 image is cut short", true},
      {"E01 segment missing", [&] { return segmentsWithout("no-e04", {"seg.E04"}); }, "",
       "segment seg.E04 of the E01 image is missing", true},
      {"E01 first segment alone",
       [&] {
         return segmentsWithout(
             "e01-alone", {"seg.E02", "seg.E03", "seg.E04", "seg.E05", "seg.E06", "seg.E07", "seg.E08", "seg.E09"});
       },
       "", "segment seg.E02 of the E01 image is missing", true},
      {"FIFO",
       [&] {
         const fs::path fifo = Dir / "image.fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo.string();
       },
       "", "cannot open the image: it is a FIFO, not a regular file or a block device", true},
      {"directory", [&] { return Tree.string(); }, "", "cannot open the image: it is a directory", true},
      {"16,000 nested directories", [&] { return MakeDeepExt2(Dir.Path(), 16000); }, ":/d/d/d",
       "the directory lies 4097 levels deep, past the 4096 that are walked", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string image = test.Make();
    if (HasFatalFailure()) return;
    // A hang is killed, and fails the test, long before it could stop the suite.
    const ToolResult result = RunLimitedTool({"scan", "-q", DataBase, "--image", image, "--image", good, "--json"},
                                             Scratch, ToolLimits{0, 120});
    EXPECT_EQ(result.ExitCode, 2) << result.Out << result.Err;
    std::size_t errors = 0, goodRows = 0, badRows = 0;
    for (const std::string& line : Lines(result.Out)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      if (Text(row["image"]) == good) {
        ++goodRows;
        EXPECT_NE(Text(row["status"]), "error") << line;
        continue;
      }
      ++badRows;
      if (Text(row["status"]) == "error") {
        ++errors;
        EXPECT_EQ(Text(row["image"]), image) << line;
        EXPECT_NE(Text(row["error"]).find(test.Reason), std::string::npos) << line;
        if (!test.Where.empty()) {
          EXPECT_EQ(Text(row["path"]).rfind(image + test.Where, 0), 0u) << line;
        }
      }
    }
    EXPECT_GE(errors, 1u) << result.Out;
    EXPECT_EQ(goodRows, 8u) << result.Out;
    if (test.ErrorsOnly) {
      EXPECT_EQ(errors, badRows) << result.Out;
    }
    EXPECT_LT(result.PeakMemoryKiB, 256 * 1024);

    const ToolResult built = RunLimitedTool({"build", "-q", "-o", (Dir / "bad.kfix").string(), "--image", image, good},
                                            Scratch, ToolLimits{0, 120});
    EXPECT_EQ(built.ExitCode, 2) << built.Err;
    EXPECT_NE(built.Err.find(test.Reason), std::string::npos) << built.Err;
  }
}

}  // namespace
}  // namespace quillon::test
