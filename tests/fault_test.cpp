// Faults from outside: a database file that changes under an open handle, an
// examined file that is being written, opens that fail, and a header that
// asks for more memory than the process can have. Every one must end in a
// clean failure (or in the old, consistent answer), never in a crash, a
// read out of bounds, a leaked descriptor or leaked memory; the sanitizer
// and valgrind runs of this suite check the last three.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "fingerprint/crc64.h"
#include "tests/data_base_fixture.h"
#include "tests/support/pe_image.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillon::test {
namespace {

// A database of a useful size: keys, records for the content of a few
// files, and packages in both name forms.
struct SampleDataBase {
  static constexpr std::uint32_t Packages = 40;
  static constexpr std::uint32_t Examined = 12;

  Bytes File;
  std::vector<Bytes> Contents;        // Contents[i] has tag i + 1 and package i
  std::vector<std::u16string> Names;  // of every package

  SampleDataBase() {
    DataBaseWriter writer;
    std::string error;
    for (std::uint32_t i = 0; i < 200; ++i) {
      EXPECT_TRUE(writer.AddNameKey(u"file" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".dll",
                                    i * 101, error));
    }
    for (std::uint32_t i = 0; i < Packages; ++i) {
      Names.push_back(i % 3 == 0 ? u"\u0416ide package " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26))
                                 : u"package " + std::u16string(i + 1, static_cast<char16_t>(u'a' + i % 26)));
      writer.AddPackage(Names.back());
    }
    for (std::uint32_t i = 0; i < Examined; ++i) {
      Contents.push_back(PatternBytes(5 + 97 * i));
      Contents.back()[0] = static_cast<std::uint8_t>(i + 1);
      writer.AddFileRecord(Crc64Reference(0, Contents.back().data(), Contents.back().size()), i,
                           static_cast<std::uint8_t>(i + 1));
    }
    // Records that no examined file has, so that the searches have some way to go.
    for (std::uint32_t i = 0; i < 300; ++i) writer.AddFileRecord(0x9E3779B97F4A7C15ull * (i + 1), i % Packages, 0);
    File = Written(writer);
  }

  Header FileHeader() const { return DecodeHeader(File.data()); }
};

class FaultTest : public DataBaseTest {
 protected:
  // The package name, "<untouched>" when the call failed without writing,
  // "<broken>" when it claimed success but left no terminator in the buffer.
  static std::u16string NameOrFailure(QuillonDiskDataBase* dataBase, std::uint32_t index) {
    std::vector<QuillonChar> buffer(300, 0x7777);
    if (GetPackageName(dataBase, index, buffer.data(), 300) != 1) {
      for (QuillonChar unit : buffer) {
        if (unit != 0x7777) return u"<written by a failed call>";
      }
      return u"<untouched>";
    }
    const auto end = std::find(buffer.begin(), buffer.end(), 0);
    if (end == buffer.end()) return u"<broken>";
    return std::u16string(buffer.begin(), end);
  }

  struct Found {
    QuillonBool Result;
    std::uint32_t Tag;
    std::u16string Name;
  };
  static Found Find(QuillonDiskDataBase* dataBase, const std::filesystem::path& path) {
    std::uint32_t tag = 0x7777;
    std::vector<QuillonChar> buffer(300, 0x7777);
    const QuillonBool result = FindDiskDataBaseRecord(dataBase, Wide(path).c_str(), &tag, buffer.data(), 300);
    // A failed call writes nothing: neither the tag nor any unit of the name.
    const bool untouched =
        tag == 0x7777 && std::all_of(buffer.begin(), buffer.end(), [](QuillonChar unit) { return unit == 0x7777; });
    if (result != 1) return {result, tag, untouched ? u"<untouched>" : u"<written by a failed call>"};
    const auto end = std::find(buffer.begin(), buffer.end(), 0);
    return {result, tag, std::u16string(buffer.begin(), end)};
  }

  // Every lookup on a handle whose file may no longer be the one it opened:
  // each either fails without writing anything or gives an answer that the
  // file held (a record of noise is found only by a 64-bit chance), and
  // what lives in memory since the open (counts, name keys) still answers.
  void LookUpEverything(QuillonDiskDataBase* dataBase, const SampleDataBase& sample,
                        const std::vector<std::filesystem::path>& examined) {
    EXPECT_EQ(GetFilesCount(dataBase), sample.FileHeader().FilesCount);
    EXPECT_EQ(GetPackagesCount(dataBase), SampleDataBase::Packages);
    EXPECT_EQ(FileExistsInDataBase(dataBase, Wide(u"FILEA.DLL").c_str(), 0), 1);
    EXPECT_EQ(FileExistsInDataBase(dataBase, Wide(u"filea.dll").c_str(), 1), 0);
    for (std::uint32_t i = 0; i <= SampleDataBase::Packages; ++i) {
      const std::u16string name = NameOrFailure(dataBase, i);
      EXPECT_NE(name, u"<broken>") << "package " << i;
      EXPECT_NE(name, u"<written by a failed call>") << "package " << i;
    }
    for (const auto& path : examined) {
      const Found found = Find(dataBase, path);
      EXPECT_TRUE(found.Result == 0 || found.Result == 1);
      if (found.Result == 0) {
        EXPECT_EQ(found.Name, u"<untouched>");
      }
      if (found.Result == 1) {
        // An answer is one the file has held: a sample's tag and its name.
        const auto place = std::find(sample.Names.begin(), sample.Names.end(), found.Name);
        ASSERT_NE(place, sample.Names.end()) << "a name no state held";
        EXPECT_EQ(found.Tag, static_cast<std::uint32_t>(place - sample.Names.begin()) + 1);
      }
    }
  }

  // The answers of the file as it was written.
  void ExpectOriginalAnswers(QuillonDiskDataBase* dataBase, const SampleDataBase& sample,
                             const std::vector<std::filesystem::path>& examined) {
    for (std::uint32_t i = 0; i < SampleDataBase::Packages; ++i) EXPECT_EQ(NameOrFailure(dataBase, i), sample.Names[i]);
    for (std::uint32_t i = 0; i < examined.size(); ++i) {
      const Found found = Find(dataBase, examined[i]);
      EXPECT_EQ(found.Result, 1) << "examined file " << i;
      EXPECT_EQ(found.Tag, i + 1);
      EXPECT_EQ(found.Name, sample.Names[i]);
    }
  }

  std::vector<std::filesystem::path> ExaminedFiles(const SampleDataBase& sample) {
    std::vector<std::filesystem::path> paths;
    for (const Bytes& content : sample.Contents) paths.push_back(File(content));
    return paths;
  }
};

TEST_F(FaultTest, DataBaseThatShrinksOrChangesUnderAnOpenHandle) {
#if defined(_WIN32)
  GTEST_SKIP() << "the share mode of an open database keeps writers out on Windows";
#else
  const SampleDataBase sample;
  const auto examined = ExaminedFiles(sample);
  const auto path = File(sample.File);
  DataBaseHandle dataBase(OpenDiskDataBase(Wide(path).c_str()));
  ASSERT_TRUE(dataBase);
  ExpectOriginalAnswers(dataBase.get(), sample, examined);

  const AreaOffsets offsets = AreaOffsetsOf(sample.FileHeader());
  const auto size = static_cast<std::uint64_t>(sample.File.size());
  // Cut inside the names, the package table, the records, the key table,
  // the header, and to nothing.
  const std::uint64_t cuts[] = {size - 1,
                                offsets.PackageNamesOffset + 6,
                                offsets.PackageNamesOffset + 2,
                                offsets.PackageTableOffset + 4 * (SampleDataBase::Packages / 2) + 1,
                                offsets.FileRecordsOffset + FileRecordSize * 150 + 5,
                                offsets.FileRecordsOffset,
                                100,
                                10,
                                0};
  for (const std::uint64_t cut : cuts) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    std::filesystem::resize_file(path, cut);
    LookUpEverything(dataBase.get(), sample, examined);
  }

  // The same length, other bytes: every table now holds noise.
  Bytes noise = PatternBytes(sample.File.size());
  for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<std::uint8_t>(noise[k] * 37 + k / 7);
  std::copy(sample.File.begin(), sample.File.begin() + HeaderSize, noise.begin());
  {
    SCOPED_TRACE("rewritten with noise");
    WriteBytes(path, noise);
    LookUpEverything(dataBase.get(), sample, examined);
  }
  {
    SCOPED_TRACE("rewritten with a file ten times as long");
    Bytes longer = sample.File;
    for (int i = 0; i < 9; ++i) longer.insert(longer.end(), noise.begin(), noise.end());
    WriteBytes(path, longer);
    LookUpEverything(dataBase.get(), sample, examined);
  }

  // Written back as it was, the handle gives its old answers again.
  WriteBytes(path, sample.File);
  ExpectOriginalAnswers(dataBase.get(), sample, examined);
#endif
}

TEST_F(FaultTest, DataBaseReplacedUnderAnOpenHandle) {
  const SampleDataBase sample;
  const auto examined = ExaminedFiles(sample);
  const auto path = File(sample.File);
  DataBaseHandle dataBase(OpenDiskDataBase(Wide(path).c_str()));
  ASSERT_TRUE(dataBase);

  // A build puts a new database in place with a rename, as the writer does.
  // Elsewhere the open handle keeps the file it opened; on Windows the
  // rename over an open file is refused. Either way the handle keeps
  // giving the answers of the file it opened.
  std::string error;
  const bool replaced = WriteFileAtomically(path, ExampleDataBase(), error);
#if !defined(_WIN32)
  EXPECT_TRUE(replaced) << error;
#endif
  ExpectOriginalAnswers(dataBase.get(), sample, examined);
  LookUpEverything(dataBase.get(), sample, examined);

  if (replaced) {
    DataBaseHandle replacement(OpenDiskDataBase(Wide(path).c_str()));
    ASSERT_TRUE(replacement);
    EXPECT_EQ(GetPackagesCount(replacement.get()), 4u);
    EXPECT_EQ(NameOrFailure(replacement.get(), 2), u"r");
  }
  // The old handle closes cleanly after its file has gone.
  dataBase.reset();
}

// An examined file that another thread rewrites all the time, in two steps
// so that half-written states are seen too: every lookup either fails or
// finds one of the records that the database holds for the whole states.
TEST_F(FaultTest, ContentLookupOfAFileBeingWritten) {
  const std::vector<Bytes> states = {
      {}, {'a', 'b', 'c'}, PatternBytes(16384), ExampleA().Data, ExampleB().Data, PatternBytes(40000)};
  DataBaseWriter writer;
  std::string error;
  ASSERT_TRUE(writer.AddNameKey(u"x", 0, error));
  std::set<std::uint32_t> tags;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto statePath = File(states[i]);
    std::uint64_t hash = 0;
    if (FileToHash(Wide(statePath).c_str(), &hash) != 1) continue;  // the large file without headers has no hash
    writer.AddFileRecord(hash, writer.AddPackage(u"state " + std::u16string(1, static_cast<char16_t>(u'0' + i))),
                         static_cast<std::uint8_t>(10 + i));
    tags.insert(static_cast<std::uint32_t>(10 + i));
  }
  const auto dataBase = Open(Written(writer));
  ASSERT_TRUE(dataBase);

  const auto path = Dir / "being-written";
  WriteBytes(path, states[1]);
  std::atomic<bool> stop{false};
  std::thread rewriter([&] {
    for (std::size_t round = 0; !stop.load(); ++round) {
      const Bytes& state = states[round % states.size()];
      // Failures are part of the test: on Windows the lookup's open keeps writers out.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const std::size_t half = state.size() / 2;
      out.write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(half));
      out.flush();
      out.write(reinterpret_cast<const char*>(state.data() + half), static_cast<std::streamsize>(state.size() - half));
    }
  });

  for (int i = 0; i < 400; ++i) {
    const Found result = Find(dataBase.get(), path);
    ASSERT_TRUE(result.Result == 0 || result.Result == 1);
    if (result.Result == 1) {
      EXPECT_EQ(tags.count(result.Tag), 1u) << result.Tag;
      EXPECT_EQ(result.Name, u"state " + std::u16string(1, static_cast<char16_t>(u'0' + result.Tag - 10)));
    } else {
      EXPECT_EQ(result.Name, u"<untouched>");
    }
    std::uint64_t hash = 0x7777;
    const QuillonBool hashed = FileToHash(Wide(path).c_str(), &hash);
    ASSERT_TRUE(hashed == 0 || hashed == 1);
    if (hashed == 0) {
      EXPECT_EQ(hash, 0x7777u);
    }
  }
  stop = true;
  rewriter.join();
  // Once the file is left alone, it is found again, as the state it holds.
  WriteBytes(path, states[1]);
  const Found settled = Find(dataBase.get(), path);
  EXPECT_EQ(settled.Result, 1);
  EXPECT_EQ(settled.Tag, 11u);
  EXPECT_EQ(settled.Name, u"state 1");
}

// Every way OpenDiskDataBase can fail, each many times over: nothing is
// returned and no descriptor stays open (and, by the sanitizer runs, no
// memory stays allocated).
TEST_F(FaultTest, FailedOpensLeaveNoDescriptorBehind) {
  Bytes tooShort = ExampleDataBase();
  tooShort.resize(31);
  Bytes badMagic = ExampleDataBase();
  badMagic[3] = 'Y';
  auto withHeader = [](std::uint32_t keys, std::uint32_t files, std::uint32_t packages, std::size_t size) {
    Bytes file = PatternBytes(size);
    EncodeHeader(file.data(), {DataBaseMagic, keys, files, packages});
    return file;
  };
  Bytes noNames = ExampleDataBase();
  noNames.resize(static_cast<std::size_t>(AreaOffsetsOf(DecodeHeader(noNames.data())).PackageNamesOffset));
  const std::pair<const char*, Bytes> files[] = {
      {"empty", {}},
      {"31 bytes", tooShort},
      {"bad magic", badMagic},
      {"no keys", withHeader(0, 1, 1, 100)},
      {"no records", withHeader(1, 0, 1, 100)},
      {"no packages", withHeader(1, 1, 0, 100)},
      {"names start at the end of the file", noNames},
      {"tables larger than the file", withHeader(1000, 1, 1, 4096)},
      {"tables past 4 GiB", withHeader(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 4096)},
      // 16 + 5 x 0x33333333 + 11 x 3 + 4 x 13 is 2^32 + 100.
      {"offsets that wrap to a small value", withHeader(0x33333333u, 3, 13, 4096)},
  };
  std::vector<WideString> paths;
  for (const auto& [name, bytes] : files) paths.push_back(Wide(File(bytes)));
  paths.push_back(Wide(Dir / "missing"));
  paths.push_back(Wide(Dir.Path()));             // a directory
  paths.push_back(WideString{0xD800, u'x', 0});  // a lone surrogate
  paths.push_back(WideString(5000, u'n'));       // longer than any path
#if !defined(_WIN32)
  const auto fifo = Dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(Wide(fifo));  // must not block either
#endif

  const int before = OpenFileCount();
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(OpenDiskDataBase(nullptr), nullptr);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(OpenDiskDataBase(paths[i].c_str()), nullptr) << "path " << i;
    }
  }
  if (before >= 0) {
    EXPECT_EQ(OpenFileCount(), before);
  }
}

#if !defined(_WIN32)
// The size of this process's address space, in bytes.
std::uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}
#endif

// A header whose key table is larger than the process may have: the file is
// a sparse one of 256 MiB, the address space is held to what the process
// already uses and 64 MiB more while the open runs.
TEST_F(FaultTest, KeyTableLargerThanTheMemoryThereIsIsRefused) {
#if defined(_WIN32) || !defined(__linux__)
  GTEST_SKIP() << "the address space is limited only on Linux here";
#else
  constexpr std::uint64_t FileSize = (std::uint64_t{256} << 20) + 64;
  constexpr std::uint64_t Margin = std::uint64_t{64} << 20;
  const auto keys =
      static_cast<std::uint32_t>((FileSize - HeaderSize - FileRecordSize - PackageEntrySize - 8) / NameKeySize);
  const auto path = Dir / "huge.kfix";
  {
    Bytes header(HeaderSize);
    EncodeHeader(header.data(), {DataBaseMagic, keys, 1, 1});
    WriteBytes(path, header);
    std::filesystem::resize_file(path, FileSize);
  }
  ASSERT_LT(AreaOffsetsOf({DataBaseMagic, keys, 1, 1}).PackageNamesOffset, FileSize);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(AddressSpaceInUse() + Margin);
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limited.rlim_cur) limited.rlim_cur = saved.rlim_cur;
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
  // Where the limit does not hold (valgrind keeps an address space of its
  // own), the test has nothing to show.
  void* probe =
      ::mmap(nullptr, std::size_t{NameKeySize} * keys, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  QuillonDiskDataBase* dataBase = nullptr;
  if (probe == MAP_FAILED) dataBase = OpenDiskDataBase(Wide(path).c_str());
  ::setrlimit(RLIMIT_AS, &saved);
  if (probe != MAP_FAILED) {
    ::munmap(probe, std::size_t{NameKeySize} * keys);
    GTEST_SKIP() << "the address-space limit is not enforced here";
  }
  EXPECT_EQ(dataBase, nullptr);
  CloseDiskDataBase(dataBase);

  // With the memory there, the same header opens: it was refused for the
  // memory alone.
  DataBaseHandle opened(OpenDiskDataBase(Wide(path).c_str()));
  EXPECT_TRUE(opened);
  EXPECT_EQ(GetFilesCount(opened.get()), 1u);
#endif
}

}  // namespace
}  // namespace quillon::test
