// The digests of the system's library, through the tool's interface, on
// both platforms: the published vectors, every way of cutting the data
// into pieces, the object kept from digest to digest; the *sum tools'
// lines; and files read once through FileDigester, with the content hash
// the library's reader gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pe_image.h"
#include "tests/test_support.h"
#include "tool/support/digest.h"
#include "tool/support/library.h"
#include "tool/support/platform.h"

namespace quillon::tool {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The digest of `pieces` in turn, on `digest` as it is.
std::string DigestOf(Digest& digest, DigestAlgorithm algorithm, const std::vector<std::string_view>& pieces) {
  std::string error;
  EXPECT_TRUE(digest.Start(algorithm, error)) << error;
  for (const std::string_view piece : pieces) EXPECT_TRUE(digest.Update(piece.data(), piece.size()));
  DigestValue value;
  EXPECT_TRUE(digest.Finish(value));
  EXPECT_EQ(value.Length, DigestLength(algorithm));
  return value.Hex();
}

std::string DigestOf(DigestAlgorithm algorithm, std::string_view data) {
  Digest digest;
  return DigestOf(digest, algorithm, {data});
}

std::string_view AsText(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

struct Vector {
  DigestAlgorithm Algorithm;
  std::string_view Message;
  std::string_view Hex;
};

constexpr std::string_view Message448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180-4's examples of SHA-1 and SHA-256 (the one-block "abc" and the
// 448-bit two-block message) and RFC 1321's test suite for MD5.
const Vector PublishedVectors[] = {
    {DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::Sha256, Message448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::Sha1, Message448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestAlgorithm::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {DigestAlgorithm::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {DigestAlgorithm::Md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Digest, GivesThePublishedVectors) {
  for (const Vector& vector : PublishedVectors) {
    EXPECT_EQ(DigestOf(vector.Algorithm, vector.Message), vector.Hex)
        << DigestName(vector.Algorithm) << " of \"" << vector.Message << "\"";
  }
}

TEST(Digest, GivesTheMillionAOfTheEarlierStandardInManyPieces) {
  // A million 'a' in pieces of 1,000: the data of 15,625 blocks comes
  // across 1,000 updates that end inside blocks.
  const std::string thousand(1000, 'a');
  const std::vector<std::string_view> pieces(1000, thousand);
  Digest digest;
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Sha256, pieces),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Sha1, pieces), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Md5, pieces), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Digest, EverySplitOfTheDataGivesTheDigestOfOnePass) {
  // Lengths around the block size (64 bytes for all three) and its
  // padding limit (56), cut at every point, and in three at the block
  // edges.
  const Bytes bytes = test::ScrambledBytes(300, 7);
  const std::string_view data = AsText(bytes);
  for (const DigestAlgorithm algorithm : {DigestAlgorithm::Sha256, DigestAlgorithm::Sha1, DigestAlgorithm::Md5}) {
    Digest digest;
    for (const std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 128u, 300u}) {
      const std::string_view whole = data.substr(0, length);
      const std::string onePass = DigestOf(algorithm, whole);
      for (std::size_t cut = 0; cut <= length; ++cut) {
        ASSERT_EQ(DigestOf(digest, algorithm, {whole.substr(0, cut), whole.substr(cut)}), onePass)
            << DigestName(algorithm) << ", " << length << " bytes cut at " << cut;
      }
      for (std::size_t first = 0; first <= length; first += 8) {
        for (std::size_t second = first; second <= length; second += 13) {
          ASSERT_EQ(DigestOf(digest, algorithm,
                             {whole.substr(0, first), whole.substr(first, second - first), whole.substr(second)}),
                    onePass)
              << DigestName(algorithm) << ", " << length << " bytes cut at " << first << " and " << second;
        }
      }
    }
  }
}

TEST(Digest, StartsAfreshWhateverCameBefore) {
  Digest digest;
  std::string error;
  // A digest left running, then another algorithm on the same object.
  ASSERT_TRUE(digest.Start(DigestAlgorithm::Sha256, error)) << error;
  ASSERT_TRUE(digest.Update("left over", 9));
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Sha256, {"abc"}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Md5, {"abc"}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Sha1, {"abc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(DigestOf(digest, DigestAlgorithm::Sha1, {}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digest, FinishWritesOnlyOnceAndOnlyAfterAStart) {
  Digest digest;
  DigestValue value;
  value.Length = 3;
  EXPECT_FALSE(digest.Finish(value)) << "nothing was started";
  EXPECT_FALSE(digest.Update("x", 1));
  std::string error;
  ASSERT_TRUE(digest.Start(DigestAlgorithm::Md5, error)) << error;
  ASSERT_TRUE(digest.Finish(value));
  EXPECT_EQ(value.Hex(), "d41d8cd98f00b204e9800998ecf8427e");
  DigestValue again;
  again.Length = 3;
  EXPECT_FALSE(digest.Finish(again)) << "a finished digest is not finished twice";
  EXPECT_EQ(again.Length, 3u) << "a failed Finish writes nothing";
}

TEST(Digest, RefusesTheContentHashWhichIsNoDigestOfTheWholeFile) {
  Digest digest;
  std::string error;
  EXPECT_FALSE(digest.Start(DigestAlgorithm::Crc64, error));
  EXPECT_NE(error.find("crc64"), std::string::npos) << error;
  EXPECT_FALSE(digest.Update("x", 1));
}

TEST(DigestList, TakesNamesInTheirOrderAndRefusesTheRest) {
  using enum DigestAlgorithm;
  struct Case {
    std::string_view Text;
    std::vector<DigestAlgorithm> Parsed;  // empty: refused
    std::string_view Error;
  };
  const Case cases[] = {
      {"sha256", {Sha256}, ""},
      {"md5,crc64,sha1", {Md5, Crc64, Sha1}, ""},
      {"crc64,sha256,sha1,md5", {Crc64, Sha256, Sha1, Md5}, ""},
      {"", {}, "empty name"},
      {"sha256,", {}, "empty name"},
      {",md5", {}, "empty name"},
      {"sha512", {}, "unknown digest 'sha512'"},
      {"SHA256", {}, "unknown digest 'SHA256'"},
      {"sha256 ", {}, "unknown digest 'sha256 '"},
      {"md5,sha1,md5", {}, "'md5' named twice"},
  };
  for (const Case& c : cases) {
    std::vector<DigestAlgorithm> parsed{Sha1};
    std::string error;
    const bool taken = ParseDigestList(c.Text, parsed, error);
    EXPECT_EQ(taken, !c.Parsed.empty()) << c.Text;
    if (taken) {
      EXPECT_EQ(parsed, c.Parsed) << c.Text;
    } else {
      EXPECT_EQ(parsed, std::vector<DigestAlgorithm>{Sha1}) << c.Text << ": a refused list writes nothing";
      EXPECT_NE(error.find(c.Error), std::string::npos) << c.Text << ": " << error;
    }
  }
}

TEST(SumLine, EscapesNamesAsTheSumToolsDo) {
  struct Case {
    std::string_view Name;
    bool NulEnded;
    std::string_view Line;
    std::string_view Tagged;
  };
  // Only a backslash, a newline and a CR are escaped, and only on lines
  // that end with a newline; a tab, other control bytes and bytes that are
  // not UTF-8 stay as they are.
  const Case cases[] = {
      {"plain name", false, "ab  plain name", "MD5 (plain name) = ab"},
      {" lead", false, "ab   lead", "MD5 ( lead) = ab"},
      {"a\\b", false, "\\ab  a\\\\b", "\\MD5 (a\\\\b) = ab"},
      {"new\nline", false, "\\ab  new\\nline", "\\MD5 (new\\nline) = ab"},
      {"car\rriage", false, "\\ab  car\\rriage", "\\MD5 (car\\rriage) = ab"},
      {"tab\tx\x01\xFF", false, "ab  tab\tx\x01\xFF", "MD5 (tab\tx\x01\xFF) = ab"},
      {"a\\b\nc", true, "ab  a\\b\nc", "MD5 (a\\b\nc) = ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SumLine({"ab"}, c.Name, c.NulEnded), c.Line);
    EXPECT_EQ(TaggedSumLine(DigestAlgorithm::Md5, "ab", c.Name, c.NulEnded), c.Tagged);
    EXPECT_EQ(SumToolsEscape(c.Name) && !c.NulEnded, c.Line.front() == '\\') << c.Name;
  }
  EXPECT_EQ(SumLine({"ab", "-", "cd"}, "a\\b", false), "\\ab  -  cd  a\\\\b");
  EXPECT_EQ(TaggedSumLine(DigestAlgorithm::Sha256, "ab", "x", false), "SHA256 (x) = ab");
  EXPECT_EQ(TaggedSumLine(DigestAlgorithm::Sha1, "ab", "x", false), "SHA1 (x) = ab");
}

// Files read through FileDigester: its answers against the library's reader
// and against a digest of the bytes in one pass.
class FileDigesterTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = Dir / name;
    test::WriteBytes(path, bytes);
    return path;
  }

  // ExamineFile's answer, which the library's public calls give.
  static ExaminedFile Examined(const fs::path& path) {
    LibraryString libraryPath;
    std::string error;
    ExaminedFile examined;
    EXPECT_TRUE(ToLibraryPath(path, libraryPath, error) && ExamineFile(path, libraryPath, examined, error)) << error;
    return examined;
  }

  test::TempDir Dir;
};

TEST_F(FileDigesterTest, ReadsEveryByteAndGivesTheContentHashOfTheLibrarysReader) {
  using enum DigestAlgorithm;
  const std::size_t piece = FileDigester::ReadSize;
  struct Case {
    std::string Name;
    Bytes Content;
  };
  // Around the whole-file limit of the content hash and the piece the
  // digester reads, and executables sampled from the first piece and
  // beyond it.
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", {0x41}},
      {"whole-file limit", test::ScrambledBytes(WholeFileMaxSize, 1)},
      {"one past the limit", test::ScrambledBytes(WholeFileMaxSize + 1, 2)},
      {"one piece", test::ScrambledBytes(piece, 3)},
      {"two pieces and a bit", test::ScrambledBytes(2 * piece + 3, 4)},
      {"executable A", test::ExampleA().Data},
      {"executable C", test::ExampleC().Data},
      {"executable past the first piece", test::WholeFileSectionImage(test::ScrambledBytes(3 * piece + 5, 5)).Data},
  };
  FileDigester digester({Sha1, Crc64, Md5, Sha256});
  for (const Case& c : cases) {
    const fs::path path = Write(c.Name, c.Content);
    DigestedFile file;
    std::string error;
    ASSERT_TRUE(digester.Examine(path, file, error)) << c.Name << ": " << error;
    EXPECT_EQ(file.Size, c.Content.size()) << c.Name;
    EXPECT_EQ(file.Hash, Examined(path).Hash) << c.Name;
    ASSERT_EQ(file.Digests.size(), 3u) << c.Name;
    EXPECT_EQ(file.Digests[0].first, Sha1);
    EXPECT_EQ(file.Digests[1].first, Md5);
    EXPECT_EQ(file.Digests[2].first, Sha256);
    for (const DigestAlgorithm algorithm : {Sha256, Sha1, Md5}) {
      ASSERT_NE(file.Find(algorithm), nullptr);
      EXPECT_EQ(file.Find(algorithm)->Hex(), DigestOf(algorithm, AsText(c.Content)))
          << c.Name << ", " << DigestName(algorithm);
    }
    EXPECT_EQ(file.Find(Crc64), nullptr);
  }
  // The samples that the last case's hash takes lie beyond the first piece.
  EXPECT_TRUE(Examined(Dir / "executable past the first piece").Hash.has_value());
  EXPECT_TRUE(Examined(Dir / "executable C").Hash.has_value());
  EXPECT_FALSE(Examined(Dir / "one past the limit").Hash.has_value());
}

TEST_F(FileDigesterTest, TakesOnlyWhatIsChosen) {
  using enum DigestAlgorithm;
  const Bytes content = test::ScrambledBytes(5000, 9);
  const fs::path path = Write("small", content);
  std::string error;

  DigestedFile digestOnly;
  ASSERT_TRUE(FileDigester({Md5}).Examine(path, digestOnly, error)) << error;
  EXPECT_FALSE(digestOnly.Hash.has_value()) << "the content hash was not chosen";
  ASSERT_EQ(digestOnly.Digests.size(), 1u);
  EXPECT_EQ(digestOnly.Digests[0].second.Hex(), DigestOf(Md5, AsText(content)));

  DigestedFile hashOnly;
  ASSERT_TRUE(FileDigester({Crc64}).Examine(path, hashOnly, error)) << error;
  EXPECT_EQ(hashOnly.Hash, Examined(path).Hash);
  EXPECT_TRUE(hashOnly.Digests.empty());
  EXPECT_EQ(hashOnly.Size, content.size());
}

TEST_F(FileDigesterTest, AFileThatCannotBeReadIsAnErrorAndWritesNothing) {
  const fs::path missing = Dir / "missing";
  const fs::path directory = Dir / "directory";
  fs::create_directory(directory);
  for (const fs::path& path : {missing, directory}) {
    FileDigester digester({DigestAlgorithm::Sha256, DigestAlgorithm::Crc64});
    DigestedFile file;
    file.Size = 77;
    std::string error;
    EXPECT_FALSE(digester.Examine(path, file, error)) << DisplayPath(path);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(file.Size, 77u) << "a failure writes nothing";
    EXPECT_TRUE(file.Digests.empty());
    // The digester goes on with the next file as if nothing had happened.
    const fs::path good = Write("good", {0x61, 0x62, 0x63});
    ASSERT_TRUE(digester.Examine(good, file, error)) << error;
    EXPECT_EQ(file.Find(DigestAlgorithm::Sha256)->Hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

}  // namespace
}  // namespace quillon::tool
