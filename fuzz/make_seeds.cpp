// Writes the seed corpora of the fuzz targets: valid inputs of every kind,
// made by the writer and by the format's own rules, one folder per target.
//
//   fuzz_make_seeds OUTPUT_DIRECTORY
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fingerprint/crc64.h"
#include "io/little_endian.h"
#include "tests/support/bytes.h"
#include "tests/support/pe_image.h"
#include "writer/data_base_writer.h"

namespace {

using quillon::test::Bytes;

bool Save(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::uint64_t HashOf(const std::string& text) {
  return quillon::Crc64Reference(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool Serialize(const quillon::DataBaseWriter& writer, Bytes& file) {
  std::string error;
  if (writer.Serialize(file, error)) return true;
  std::fprintf(stderr, "fuzz_make_seeds: %s\n", error.c_str());
  return false;
}

bool DataBaseSeeds(const std::filesystem::path& folder) {
  std::vector<Bytes> seeds;
  std::string error;

  // The smallest file whose every area reads: one key, one record, one name.
  {
    quillon::DataBaseWriter writer;
    writer.AddNameKey(u"a", 7, error);
    writer.AddFileRecord(HashOf(""), writer.AddPackage(u"pkg"), 1);
    if (!Serialize(writer, seeds.emplace_back())) return false;
  }
  // Records for the files the target looks up (empty, "a", "abc"), a package
  // index that is the last one, and both name forms.
  {
    quillon::DataBaseWriter writer;
    writer.AddNameKey(u"notepad.exe", 1234, error);
    writer.AddNameKey(u"a", 7, error);
    writer.AddNameKey(u"", 5, error);
    const std::uint32_t base = writer.AddPackage(u"base");
    const std::uint32_t wide = writer.AddPackage(u"\u00FFw\u0151de \u2713");
    const std::uint32_t last = writer.AddPackage(u"z");
    writer.AddFileRecord(HashOf(""), base, 3);
    writer.AddFileRecord(HashOf("a"), wide, 9);
    writer.AddFileRecord(HashOf("abc"), last, 7);
    if (!Serialize(writer, seeds.emplace_back())) return false;
  }
  // Longer tables, the longest names of both forms and repeated hashes.
  {
    quillon::DataBaseWriter writer;
    for (std::uint32_t i = 0; i < 40; ++i) {
      writer.AddNameKey(u"file" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), i * 977, error);
    }
    writer.AddPackage(std::u16string(255, u'x'));
    writer.AddPackage(std::u16string(127, u'\u4E2D'));
    for (std::uint32_t i = 0; i < 18; ++i)
      writer.AddPackage(u"package " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    for (std::uint32_t i = 0; i < 60; ++i)
      writer.AddFileRecord(HashOf(std::to_string(i / 2)), i % 20, static_cast<std::uint8_t>(i));
    writer.AddFileRecord(HashOf("abc"), 0, 200);
    if (!Serialize(writer, seeds.emplace_back())) return false;
  }
  // Enough keys for the name index (4 bits of prefix on 1,000 keys), so that
  // searches start from its slots, both filled and not yet filled.
  {
    quillon::DataBaseWriter writer;
    for (std::uint32_t i = 0; i < 1000; ++i)
      writer.AddNameKey(u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), i, error);
    writer.AddFileRecord(HashOf("abc"), writer.AddPackage(u"many keys"), 1);
    if (!Serialize(writer, seeds.emplace_back())) return false;
  }
  // One-byte names, which the writer stores in the wide form to give the
  // name area its 4 bytes.
  {
    quillon::DataBaseWriter writer;
    writer.AddNameKey(u"x", 0, error);
    writer.AddFileRecord(HashOf("abc"), writer.AddPackage(u"pq"), 0);
    if (!Serialize(writer, seeds.emplace_back())) return false;
  }
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (!Save(folder / ("writer-" + std::to_string(i)), seeds[i])) return false;
  }
  return true;
}

bool ContentHashSeeds(const std::filesystem::path& folder) {
  const quillon::test::PeImage a = quillon::test::ExampleA();
  const quillon::test::PeImage b = quillon::test::ExampleB();
  const quillon::test::PeImage c = quillon::test::ExampleC();

  const std::pair<const char*, Bytes> seeds[] = {
      {"empty", {}},
      {"abc", {'a', 'b', 'c'}},
      {"image-a", a.Data},
      {"image-b", b.Data},
      {"image-a-head", a.Head(1024)},
      {"image-b-head", b.Head(1024)},
      {"image-c-head", c.Head(1024)},
      {"whole-16384", quillon::test::PeImage(16384, 1024).Data},
  };
  for (const auto& [name, bytes] : seeds) {
    if (!Save(folder / name, bytes)) return false;
  }
  return true;
}

bool NameKeySeeds(const std::filesystem::path& folder) {
  const std::pair<std::uint32_t, std::u16string> seeds[] = {
      {1234, u"C:\\Windows\\NOTEPAD.EXE"},
      {0, u"notepad.exe"},
      {7, u"a"},
      {5, u"C:\\dir\\"},
      {42, u"C:/tools/App.exe"},
      {9, u"\u00C4\u0141\u0100x\U0001F600"},
      {0xFFFFFFFFu, u"/"},
      {3, std::u16string(254, u'N')},
  };
  int index = 0;
  for (const auto& [size, path] : seeds) {
    Bytes bytes(4);
    quillon::EncodeFixed32(bytes.data(), size);
    for (char16_t unit : path) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (!Save(folder / ("name-" + std::to_string(index++)), bytes)) return false;
  }
  return true;
}

// The writer-lookup target reads its input as a description of a database,
// and zeros past its end. Plain patterns give every part of it: all ones
// ask for a few entries of each table and 509 drawn ones of each,
// 0xF3 for names past Latin-1, and bytes from a fixed seed for a mixture.
bool WriterLookupSeeds(const std::filesystem::path& folder) {
  std::minstd_rand random(1);
  Bytes mixed(1000);
  for (std::uint8_t& byte : mixed) byte = static_cast<std::uint8_t>(random());
  const std::pair<const char*, Bytes> seeds[] = {
      {"empty", {}},
      {"ones", Bytes(400, 0x01)},
      {"wide", Bytes(300, 0xF3)},
      {"mixed", mixed},
  };
  for (const auto& [name, bytes] : seeds) {
    if (!Save(folder / name, bytes)) return false;
  }
  return true;
}

}  // namespace

bool ManifestSeeds(const std::filesystem::path& folder) {
  const std::pair<const char*, std::string> seeds[] = {
      {"paths", "bin/app.exe\nlib\n"},
      {"fields", "# comment\n\nbin/app.exe\tApp 1.0\t7\r\nlib/x.dll\t\t255\n"},
      {"bom", "\xEF\xBB\xBFsetup.exe\tSet-up \xC3\xA9t\xC3\xA9\t0\n"},
      {"bad-tag", "a\tb\t256\n"},
  };
  for (const auto& [name, text] : seeds) {
    if (!Save(folder / name, Bytes(text.begin(), text.end()))) return false;
  }
  return true;
}

// Names as bytes: UTF-8, Latin-1, control characters, escapes, and UTF-16
// units (little-endian) with pairs and lone surrogates.
bool NameSeeds(const std::filesystem::path& folder) {
  const std::pair<const char*, std::string> seeds[] = {
      {"utf8",
       "dir/\xC3\xBCn\xC3\xAF c\xC3\xB6"
       "de \xF0\x9F\x98\x80.txt"},
      {"latin1", "caf\xE9 bad\xFFx"},
      {"controls", "lit\nname\ttab\\x41\x1B[2J"},
      {"cut", "a\xE2\x82"},
      {"utf16", std::string("a\0\x3D\xD8\x00\xDE\x80\xDC\x00\xD8", 10)},
  };
  for (const auto& [name, text] : seeds) {
    if (!Save(folder / name, Bytes(text.begin(), text.end()))) return false;
  }
  return true;
}

// Two listings split at a NUL: the files now, then the listing made
// earlier.
bool ListingAuditSeeds(const std::filesystem::path& folder) {
  using namespace std::string_literals;
  const std::pair<const char*, std::string> seeds[] = {
      {"same",
       "0000000000000001\t5\ta\n-\t20000\tbig\n\0"s
       "0000000000000001\t5\ta\n-\t20000\tbig\n"},
      {"moved",
       "0000000000000001\t5\tnew\n0000000000000002\t5\tb\n\0"s
       "0000000000000001\t5\told\n0000000000000003\t5\tb\n0000000000000004\t5\tgone\n"},
      {"twins",
       "0000000000000005\t4\tx\n0000000000000005\t4\ty\n\0"s
       "0000000000000005\t4\ta\n0000000000000005\t4\tb\n"},
      {"escaped",
       "\\0000000000000006\t1\tline\\nbreak\tpkg\t7\n\0"s
       "\\0000000000000006\t1\ttab\\there\n"},
  };
  for (const auto& [name, text] : seeds) {
    if (!Save(folder / name, Bytes(text.begin(), text.end()))) return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::pair<const char*, bool (*)(const std::filesystem::path&)> targets[] = {
      {"fuzz_data_base", DataBaseSeeds},
      {"fuzz_content_hash", ContentHashSeeds},
      {"fuzz_name_key", NameKeySeeds},
      {"fuzz_manifest", ManifestSeeds},
      {"fuzz_listing_audit", ListingAuditSeeds},
      // The verifier reads the same files as the database target.
      {"fuzz_verifier", DataBaseSeeds},
      {"fuzz_writer_lookup", WriterLookupSeeds},
      {"fuzz_names", NameSeeds},
  };
  for (const auto& [target, make] : targets) {
    std::error_code failure;
    std::filesystem::create_directories(root / target, failure);
    if (failure || !make(root / target)) {
      std::fprintf(stderr, "fuzz_make_seeds: cannot write the seeds of %s\n", target);
      return 1;
    }
  }
  return 0;
}
