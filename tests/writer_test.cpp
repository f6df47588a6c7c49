/*
 * Tests the writing of database files at three levels: DataBaseWriter, which takes entries in
 * whatever order and sorts them; DataBaseStream, which takes sorted entries and passes bytes on as
 * they come; and the durable file calls that put bytes on disk. Files are compared with known
 * bytes, with the output of another way of writing, or read back through the library. The offsets
 * used below follow one layout: 16 bytes of header, name keys of 5 bytes, file records of 11, then
 * 4 bytes a package plus the stored names. Refusals are checked by a fragment of the error text,
 * so rewording a message can break a test.
 */
#include "writer/data_base_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "tests/data_base_fixture.h"
#include "writer/durable_file.h"

namespace quillon::test {
namespace {

class WriterTest : public DataBaseTest {};

// The contents of the 52-byte example file.
DataBaseWriter ExampleWriter() {
  // Sizes add up as 16 + 5 + 11 + 4 * 4 + 4 * 1 = 52: one key, one record, four packages with
  // names of one byte each.
  DataBaseWriter writer;
  std::string error;
  // EXPECT, not ASSERT: a fatal gtest assertion returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(writer.AddNameKey(u"NOTEPAD.EXE", 1234, error)) << error;
  for (std::u16string name : {u"p", u"q", u"r", u"s"}) writer.AddPackage(name);
  // Packages are numbered from 0 in the order they were added, so index 2 is "r"; 7 is the tag.
  writer.AddFileRecord(0x6C065769A1B6A38Full, 2, 7);
  return writer;
}

TEST_F(WriterTest, MakesTheExampleFileByteForByte) { EXPECT_EQ(Written(ExampleWriter()), ExampleDataBase()); }

// Stored order is not numeric order, because the hashes are written low byte first and compared as
// bytes. 0x00000100 is stored as 00 01 00 00 and so comes before 0x00000001, stored as 01 00 00
// 00.
TEST_F(WriterTest, SortsTablesInStoredByteOrder) {
  DataBaseWriter writer;
  writer.AddNameKey(NameKey{0x00000001u, 5});
  writer.AddNameKey(NameKey{0x00000100u, 5});
  writer.AddNameKey(NameKey{0x00000100u, 4});
  writer.AddFileRecord(0x0000000000000001ull, 0, 1);
  writer.AddFileRecord(0x0100000000000000ull, 0, 2);
  writer.AddFileRecord(0x0000000000000001ull, 0, 3);
  writer.AddPackage(u"pack");
  const Bytes file = Written(writer);
  // Three keys of 5 bytes fill offsets 16 to 30: four hash bytes, then the size byte, which
  // decides between equal hashes (4 before 5).
  const Bytes keys(file.begin() + 16, file.begin() + 31);
  EXPECT_EQ(keys, (Bytes{0, 1, 0, 0, 4, 0, 1, 0, 0, 5, 1, 0, 0, 0, 5}));
  // Records by their stored hash bytes; equal hashes keep the order they were added in.
  EXPECT_EQ(file[31 + 7], 0x01);
  // Records start at 31 and are 11 bytes long: 8 of hash, 2 of package index, and the tag at
  // offset 10. The tags 2, 1, 3 show which added record landed in each place.
  EXPECT_EQ(file[31 + 10], 2);
  EXPECT_EQ(file[42 + 10], 1);
  EXPECT_EQ(file[53 + 10], 3);
}

// Every stored length a name can have, in both forms, comes back whole.
TEST_F(WriterTest, NamesRoundTripAtEveryStoredLength) {
  DataBaseWriter writer;
  std::string error;
  // A database needs at least one name key and one file record, so this key and the record added
  // below are there only to make the file valid.
  ASSERT_TRUE(writer.AddNameKey(u"x", 1, error));
  std::vector<std::u16string> names;
  for (std::size_t length = 1; length <= 255; ++length) {  // 8-bit form: length bytes
    std::u16string name;
    // The characters run from 0x20 to 0xFE (0x20 + 0xDE). 0xFF is left out because as a first
    // character it would push the name into the wide form, and this loop is meant for the 8-bit
    // one.
    for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(0x20 + (i * 37 + length) % 0xDF));
    names.push_back(name);
  }
  names.push_back(u"");                                 // wide form: 1 byte
  for (std::size_t units = 1; units <= 127; ++units) {  // wide form: 3 to 255 bytes
    std::u16string name;
    // The units run from 0x100 to 0xD7FF: too large for the 8-bit form, and just below the
    // surrogates at 0xD800. One marker byte plus two bytes a unit gives 1 + 2 * 127 = 255 for the
    // longest.
    for (std::size_t i = 0; i < units; ++i) name.push_back(static_cast<char16_t>(0x100 + (i * 7919 + units) % 0xD700));
    names.push_back(name);
  }
  // FF is the byte that marks the wide form, so an 8-bit name that began with it could not be told
  // from a wide one.
  names.push_back(u"\u00FF first");  // wide form, though every character is below 256
  for (const auto& name : names) writer.AddPackage(name);
  writer.AddFileRecord(1, 0, 0);
  const auto dataBase = Open(Written(writer));
  ASSERT_TRUE(dataBase);
  // Package i must be names[i]: the writer keeps packages in the order they were added and does
  // not sort them as it does keys and records.
  for (std::uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(Name(dataBase.get(), i), names[i]) << "package " << i;

  Bytes stored;
  ASSERT_TRUE(EncodePackageName(u"\u00FF", false, stored, error));
  EXPECT_EQ(stored, (Bytes{0xFF, 0xFF, 0xFF})) << "the marker, FF plain, then 00 stored transformed";
  ASSERT_TRUE(EncodePackageName(u"abc", false, stored, error));
  // Seed 0x61 subtracts the running byte (0x61, then 0x0B) when read back.
  EXPECT_EQ(stored, (Bytes{0x61, 0x62 + 0x61, 0x63 + 0x0B}));
}

TEST_F(WriterTest, RefusesWhatTheFormatCannotHold) {
  std::string error;
  Bytes file;
  DataBaseWriter empty;
  EXPECT_FALSE(empty.Serialize(file, error));
  EXPECT_NE(error.find("at least one"), std::string::npos) << error;

  // Starts each case with a key and a package but no record, so that a case adds only what it is
  // about. The cases about names add a valid record too, or the missing record would be a second
  // reason to refuse.
  auto writer = [] {
    DataBaseWriter w;
    std::string ignored;
    w.AddNameKey(u"x", 1, ignored);
    w.AddPackage(u"first");
    return w;
  };
  const struct {
    const char* What;
    // A plain function pointer is enough because the lambdas in the table capture nothing; one
    // with a capture would not convert.
    void (*Change)(DataBaseWriter&);
    const char* Message;
  } cases[] = {
      {"a 256-character name",
       [](DataBaseWriter& w) {
         // 256 characters take 256 bytes in the 8-bit form, one more than the 255 a stored name
         // can have.
         w.AddPackage(std::u16string(256, u'a'));
         w.AddFileRecord(1, 0, 0);
       },
       "stored bytes"},
      {"a 128-unit wide name",
       [](DataBaseWriter& w) {
         // 128 wide units take 1 + 2 * 128 = 257 bytes, while 127 units just fit with 255.
         w.AddPackage(std::u16string(128, u'\u0400'));
         w.AddFileRecord(1, 0, 0);
       },
       "stored bytes"},
      {"a package index of 65,536", [](DataBaseWriter& w) { w.AddFileRecord(1, 65536, 0); }, "16 bits"},
      {"an index that names no package", [](DataBaseWriter& w) { w.AddFileRecord(1, 1, 0); }, "names no package"},
      {"no file record", [](DataBaseWriter&) {}, "at least one"},
  };
  for (const auto& c : cases) {
    DataBaseWriter w = writer();
    c.Change(w);
    // Cleared so that the message of the case before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(w.Serialize(file, error)) << c.What;
    EXPECT_NE(error.find(c.Message), std::string::npos) << c.What << ": " << error;
  }
  std::string keyError;
  // A name too long for a key is refused by AddNameKey itself, at once, and not only when the file
  // is made.
  EXPECT_FALSE(DataBaseWriter().AddNameKey(std::u16string(255, u'a'), 0, keyError));
}

TEST_F(WriterTest, ShortNameAreasMoveToTheWideForm) {
  // Names of 1 byte each would leave the name area under 4 bytes.
  DataBaseWriter writer;
  writer.AddNameKey(NameKey{1, 1});
  // In the 8-bit form "a" and "b" take 2 bytes together; in the wide form they take 3 each, 6 in
  // all, which passes the minimum of 4.
  writer.AddPackage(u"a");
  writer.AddPackage(u"b");
  writer.AddFileRecord(1, 1, 0);
  const auto dataBase = Open(Written(writer));
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(Name(dataBase.get(), 0), u"a");
  EXPECT_EQ(Name(dataBase.get(), 1), u"b");

  // A single name of one character is too short in either form: 1 byte, or 3 when wide. Two
  // characters would do, at 1 + 2 * 2 = 5 bytes.
  DataBaseWriter tooShort;
  tooShort.AddNameKey(NameKey{1, 1});
  tooShort.AddPackage(u"a");
  tooShort.AddFileRecord(1, 0, 0);
  Bytes file;
  std::string error;
  EXPECT_FALSE(tooShort.Serialize(file, error));
  EXPECT_NE(error.find("at least 4"), std::string::npos) << error;
  EXPECT_NE(error.find("2 characters or more"), std::string::npos) << error;
}

TEST_F(WriterTest, WriteFileReplacesTheTargetWhole) {
  const DataBaseWriter writer = ExampleWriter();
  std::string error;
  const auto target = Dir / "out.kfix";
  // The target exists beforehand, so the write has to replace a file and not merely create one.
  WriteText(target, "old contents");
  ASSERT_TRUE(writer.WriteFile(target, error)) << error;
  EXPECT_EQ(ReadBytes(target), ExampleDataBase());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1) << "no temporary file is left";

  DataBaseWriter invalid;
  EXPECT_FALSE(invalid.WriteFile(target, error));
  EXPECT_EQ(ReadBytes(target), ExampleDataBase()) << "a refused database leaves the target as it was";
  EXPECT_FALSE(writer.WriteFile(Dir / "no-such-dir" / "x.kfix", error));
  // Neither failure may leave anything beside the target: not the refused empty database, nor the
  // write into a directory that does not exist.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// "First" means first added, not first in the table. The callback gets the sequence number and
// package of the dropped record and of the one kept in its place, so a caller can report both.
TEST_F(WriterTest, KeepsTheFirstRecordOfEachHashAndEachNameKeyOnce) {
  DataBaseWriter writer;
  writer.AddPackage(u"first");
  writer.AddPackage(u"second");
  writer.AddNameKey(NameKey{7, 5});
  writer.AddNameKey(NameKey{7, 5});
  writer.AddNameKey(NameKey{7, 4});
  writer.AddFileRecord(0x0100000000000000ull, 1, 1);  // record 0
  writer.AddFileRecord(0x0000000000000002ull, 1, 2);  // record 1
  writer.AddFileRecord(0x0100000000000000ull, 0, 3);  // record 2: same hash as record 0
  writer.AddFileRecord(0x0000000000000002ull, 0, 4);  // record 3: same hash as record 1
  writer.AddFileRecord(0x0100000000000000ull, 0, 5);  // record 4
  std::vector<std::array<std::uint32_t, 4>> dropped;
  // Five records with two distinct hashes leave two, so three are dropped. Records 2 and 4 both
  // name record 0 as the one kept, not each other.
  EXPECT_EQ(writer.KeepFirstOfEachHash([&](const DroppedRecord& record) {
    dropped.push_back({record.Sequence, record.Package, record.KeptSequence, record.KeptPackage});
  }),
            3u);
  // In table order: the hash bytes 00 ... 01 sort before 02 00 ...
  EXPECT_EQ(dropped, (std::vector<std::array<std::uint32_t, 4>>{{2, 0, 0, 1}, {4, 0, 0, 1}, {3, 0, 1, 1}}));
  EXPECT_EQ(writer.NameKeyCount(), 2u);
  EXPECT_EQ(writer.FileRecordCount(), 2u);
  const Bytes file = Written(writer);
  // ASSERT, because the lines below index into the file. The names "first" and "second" take 5 and
  // 6 bytes; with two keys the records start at 26 and 37.
  ASSERT_EQ(file.size(), 16u + 2 * 5 + 2 * 11 + 2 * 4 + 5 + 6);
  EXPECT_EQ(file[26 + 10], 1) << "the first record of the hash 00 ... 01 keeps its tag";
  EXPECT_EQ(file[37 + 10], 2) << "the first record of hash 2 keeps its tag";
}

// Writers of the same entries that sort on one thread or several, and hold
// the tables whole or in runs of a few entries written to a scratch file
// and merged: the files, the dropped records and the counts are the same.
TEST_F(WriterTest, ThreadsAndRunsLeaveTheFileAsItIs) {
  // Enough entries for the sort on several threads; many equal hashes
  // (also across runs), equal keys, and a run boundary inside each.
  constexpr std::uint32_t Entries = 200'000;
  const auto fill = [](DataBaseWriter& writer) {
    for (std::uint32_t p = 0; p < 300; ++p)
      writer.AddPackage(u"package " + std::u16string(1, static_cast<char16_t>(u'a' + p % 26)));
    for (std::uint32_t i = 0; i < Entries; ++i) {
      // The multiplication by a 64-bit constant wraps, which is defined for unsigned values and
      // gives the same hashes on every run.
      const std::uint64_t mixed = (i * 0x9E3779B97F4A7C15ull) ^ (i >> 3);
      // Every fourth hash comes again later; the low byte, stored first, varies.
      const std::uint64_t hash = i % 4 == 3 ? ((i / 4) * 0x9E3779B97F4A7C15ull) ^ (i / 4 >> 3) : mixed;
      // Record 4j + 3 gets the hash computed from j: record 7 repeats that of record 1. Tags and
      // packages differ between repeats, so keeping the wrong one would show up in the file.
      writer.AddFileRecord(hash, i % 300, static_cast<std::uint8_t>(i));
      // Each key four times.
      writer.AddNameKey(NameKey{i % 50'000 * 2'654'435'761u, static_cast<std::uint8_t>(i % 5 + 1)});
    }
  };
  struct Made {
    Bytes File;
    std::vector<std::array<std::uint32_t, 4>> Dropped;
    std::size_t Keys = 0, Records = 0;
  };
  // Fills a new writer with the same entries each time, so that only the thread count and the
  // memory limit differ. An inMemory of 0 leaves the writer's own limit in place.
  const auto make = [&](unsigned threads, std::size_t inMemory, bool firstOfEach) {
    DataBaseWriter writer;
    writer.SetSortThreads(threads);
    if (inMemory != 0) writer.SetEntriesInMemory(inMemory);
    fill(writer);
    Made made;
    if (firstOfEach) {
      writer.KeepFirstOfEachHash([&](const DroppedRecord& record) {
        made.Dropped.push_back({record.Sequence, record.Package, record.KeptSequence, record.KeptPackage});
      });
    }
    made.Keys = writer.NameKeyCount();
    made.Records = writer.FileRecordCount();
    std::string error;
    EXPECT_TRUE(writer.Serialize(made.File, error)) << error;
    return made;
  };
  for (const bool firstOfEach : {false, true}) {
    // One thread with the writer's own limit is the reference that the other settings are compared
    // with.
    const Made alone = make(1, 0, firstOfEach);
    if (firstOfEach) {
      // At least 37,500 records are dropped: of the 50,000 made from i / 4, those with i / 4 % 4
      // == 3 repeat no earlier record. The bound of 200,000 / 8 = 25,000 leaves room.
      EXPECT_GT(alone.Dropped.size(), Entries / 8) << "the repeated hashes";
      EXPECT_LT(alone.Keys, Entries) << "the repeated keys";
    }
    const struct {
      unsigned Threads;
      std::size_t InMemory;
    } cases[] = {{8, 0}, {1, 4'096}, {8, 70'001}, {3, 9'973}};
    for (const auto& c : cases) {
      const Made made = make(c.Threads, c.InMemory, firstOfEach);
      EXPECT_TRUE(made.File == alone.File) << c.Threads << " threads, " << c.InMemory << " in memory";
      EXPECT_EQ(made.Dropped, alone.Dropped) << c.Threads << " threads, " << c.InMemory << " in memory";
      EXPECT_EQ(made.Keys, alone.Keys);
      EXPECT_EQ(made.Records, alone.Records);
    }
  }
}

// A stream is told its counts up front, so Begin can refuse a file that would be too large before
// a byte goes out and before any entry exists.
TEST_F(WriterTest, StreamsRefuseWhatTheFormatCannotHoldBeforeWriting) {
  const std::vector<std::u16string> one{u"pack"};
  const struct {
    const char* what;
    std::uint64_t keys, records;
    std::size_t packages;
    const char* message;
  } cases[] = {
      {"no name key", 0, 1, 1, "at least one"},
      {"65,537 packages", 1, 1, 65537, "at most 65536"},
      {"records past 2 GiB", 1, 0x80000000u / 11 + 1, 1, "below 2 GiB"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> packages(c.packages, u"pack");
    bool wrote = false;
    std::string error;
    DataBaseStream stream;
    // The output callback sets `wrote` when it is called, which shows whether Begin sent anything
    // out before refusing.
    EXPECT_FALSE(stream.Begin(
        c.keys, c.records, packages, [&](std::span<const std::uint8_t>, std::string&) { return wrote = true; }, error))
        << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(wrote) << c.what;
  }

  // Entries out of order or past the counts are refused as they come.
  auto ignore = [](std::span<const std::uint8_t>, std::string&) { return true; };
  DataBaseStream stream;
  std::string error;
  ASSERT_TRUE(stream.Begin(2, 1, one, ignore, error)) << error;
  ASSERT_TRUE(stream.AddNameKey(StoredKeyOf(NameKey{0x200, 5}), error));
  // Order is that of the stored bytes: 0x200 is 00 02 00 00, so 0x100, stored as 00 01 00 00,
  // comes too late.
  EXPECT_FALSE(stream.AddNameKey(StoredKeyOf(NameKey{0x100, 5}), error));
  EXPECT_NE(error.find("out of order"), std::string::npos) << error;
  // A refused key does not count towards the two announced and does not end the stream: this one
  // is accepted as the second, and End succeeds below.
  ASSERT_TRUE(stream.AddNameKey(StoredKeyOf(NameKey{0x300, 5}), error));
  EXPECT_FALSE(stream.AddFileRecord({1, 1, 0}, error)) << "package 1 of 1";
  ASSERT_TRUE(stream.AddFileRecord({1, 0, 0}, error)) << error;
  EXPECT_FALSE(stream.AddFileRecord({2, 0, 0}, error));
  EXPECT_NE(error.find("more file records"), std::string::npos) << error;
  EXPECT_TRUE(stream.End(error)) << error;
}

TEST_F(WriterTest, AnUncountedStreamWritesWhatACountedOneWrites) {
  const std::vector<std::u16string> packages{u"tools", u"drivers"};
  // A stream does not sort, so its entries must come in stored byte order already; these do.
  const std::vector<StoredNameKey> keys{StoredKeyOf(NameKey{0x100, 5}), StoredKeyOf(NameKey{0x200, 7})};
  const std::vector<FileRecord> records{{0x11, 1, 3}, {0x22, 0, 4}, {0x33, 1, 5}};
  // Writes the entries through `stream` into `file`; the rewrite puts its
  // bytes over those at its offset.
  const auto write = [&](bool counted, Bytes& file) {
    file.clear();
    const DataBaseOutput output = [&](std::span<const std::uint8_t> bytes, std::string&) {
      file.insert(file.end(), bytes.begin(), bytes.end());
      return true;
    };
    // Output only appends, so this is the one way an uncounted stream can change bytes it has
    // already sent. A rewrite that would reach past the end is refused, as it may replace bytes
    // but not add them.
    const DataBaseRewrite rewrite = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string&) {
      if (offset + bytes.size() > file.size()) return false;
      std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
      return true;
    };
    DataBaseStream stream;
    std::string error;
    // Uncounted, the counts given are bounds well above what comes.
    const bool begun =
        counted ? stream.Begin(keys.size(), records.size(), packages, output, error)
                : stream.BeginUncounted(keys.size() + 40, records.size() + 9, packages, output, rewrite, error);
    ASSERT_TRUE(begun) << error;
    for (const StoredNameKey& key : keys) ASSERT_TRUE(stream.AddNameKey(key, error)) << error;
    for (const FileRecord& record : records) ASSERT_TRUE(stream.AddFileRecord(record, error)) << error;
    ASSERT_TRUE(stream.End(error)) << error;
  };
  Bytes counted, uncounted;
  write(true, counted);
  write(false, uncounted);
  EXPECT_EQ(uncounted, counted);
  DataBaseWriter writer;
  for (const std::u16string& name : packages) writer.AddPackage(name);
  writer.AddNameKey(NameKey{0x100, 5});
  writer.AddNameKey(NameKey{0x200, 7});
  for (const FileRecord& record : records) writer.AddFileRecord(record.ContentHash, record.PackageIndex, record.Tag);
  // Ties the stream to the writer: equal entries must give equal files whichever class makes them.
  EXPECT_EQ(counted, Written(writer));

  // The name keys end at the first record; a stream with no record is no
  // database; more than the bounds are refused as they come.
  auto ignore = [](std::span<const std::uint8_t>, std::string&) { return true; };
  auto rewriteNothing = [](std::uint64_t, std::span<const std::uint8_t>, std::string&) { return true; };
  std::string error;
  DataBaseStream stream;
  // The bounds are 3 keys and 1 record. The second key below is refused although there is room for
  // it, because a record has come; the second record is refused by the bound.
  ASSERT_TRUE(stream.BeginUncounted(3, 1, packages, ignore, rewriteNothing, error)) << error;
  ASSERT_TRUE(stream.AddNameKey(keys[0], error)) << error;
  ASSERT_TRUE(stream.AddFileRecord(records[0], error)) << error;
  EXPECT_FALSE(stream.AddNameKey(keys[1], error));
  EXPECT_FALSE(stream.AddFileRecord(records[1], error));
  EXPECT_NE(error.find("more file records"), std::string::npos) << error;
  // Fewer entries than the bounds is no error: one key of a possible three is enough.
  EXPECT_TRUE(stream.End(error)) << error;
  DataBaseStream empty;
  ASSERT_TRUE(empty.BeginUncounted(3, 3, packages, ignore, rewriteNothing, error)) << error;
  ASSERT_TRUE(empty.AddNameKey(keys[0], error)) << error;
  EXPECT_FALSE(empty.End(error));
  EXPECT_NE(error.find("at least one"), std::string::npos) << error;
}

// WriteAt must not move the place where Write goes on. After {8, 9} at offset 1 the file is 1 8 9
// 4 5 6; the 7 still goes to the end, and the last WriteAt changes the first byte to 8.
TEST_F(WriterTest, ANewFileTakesBytesOverWhatItHoldsAndGoesOnAtItsEnd) {
  const auto path = Dir / "rewritten";
  std::string error;
  {
    NewDurableFile file;
    ASSERT_TRUE(file.Create(path, error)) << error;
    const Bytes start{1, 2, 3, 4, 5, 6}, over{8, 9}, more{7};
    ASSERT_TRUE(file.Write(start.data(), start.size(), error)) << error;
    ASSERT_TRUE(file.WriteAt(1, over.data(), over.size(), error)) << error;
    ASSERT_TRUE(file.Write(more.data(), more.size(), error)) << error;
    ASSERT_TRUE(file.WriteAt(0, over.data(), 1, error)) << error;
    ASSERT_TRUE(file.Finish(error)) << error;
  }
  EXPECT_EQ(ReadBytes(path), (Bytes{8, 8, 9, 4, 5, 6, 7}));
}

#if !defined(_WIN32)
// A write that the system refuses (here past the process's file size
// limit) leaves no part of the new file behind, whichever way it writes.
TEST_F(WriterTest, ANewFileThatCannotBeWrittenIsRemoved) {
  struct sigaction ignore {
  }, before{};
  // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
  // instead, which is the error under test.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit saved = limit;
  const Bytes bytes(64, 7);
  for (const bool atOffset : {false, true}) {
    SCOPED_TRACE(atOffset ? "WriteAt" : "Write");
    const auto path = Dir / "refused";
    std::string error;
    NewDurableFile file;
    ASSERT_TRUE(file.Create(path, error)) << error;
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size(), error)) << error;
    // The file already holds exactly 64 bytes, so the next write starts at the limit and fails
    // whole instead of being cut short. Only the soft limit is lowered, so it can be raised again
    // without privileges.
    limit.rlim_cur = bytes.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool written = atOffset ? file.WriteAt(bytes.size(), bytes.data(), bytes.size(), error)
                                  : file.Write(bytes.data(), bytes.size(), error);
    // Restored before the checks, because the limit holds for the whole process and would also
    // stop other files from growing, such as a test log.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot write " + path.string() + ": " + std::strerror(EFBIG));
    // Checked while `file` is still in scope, so the failed write itself must have removed the
    // file; its destructor has not run yet.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  ::sigaction(SIGXFSZ, &before, nullptr);
}
#endif

TEST_F(WriterTest, NewFilesAreNeverWrittenThroughWhatIsThere) {
  const Bytes bytes{1, 2, 3};
  std::string error;
  const auto fresh = Dir / "fresh";
  ASSERT_TRUE(WriteNewFileDurably(fresh, bytes, error)) << error;
  EXPECT_EQ(ReadBytes(fresh), bytes);

  // A file already there is neither truncated nor rewritten.
  EXPECT_FALSE(WriteNewFileDurably(fresh, Bytes{9}, error));
  EXPECT_EQ(ReadBytes(fresh), bytes);
#if !defined(_WIN32)
  // Nor is a link followed to whatever it names.
  const auto link = Dir / "link";
  // The link's target does not exist, so a create that followed the link would make "elsewhere".
  std::filesystem::create_symlink(Dir / "elsewhere", link);
  EXPECT_FALSE(WriteNewFileDurably(link, bytes, error));
  EXPECT_FALSE(std::filesystem::exists(Dir / "elsewhere"));
#endif

  const auto moved = Dir / "moved";
  WriteText(moved, "old contents");
  // The first path is the source and the second the target: the new contents take over the old
  // name, and the source name is gone afterwards.
  ASSERT_TRUE(ReplaceFileDurably(fresh, moved, error)) << error;
  EXPECT_EQ(ReadBytes(moved), bytes);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
}  // namespace quillon::test
