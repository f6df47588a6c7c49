#include "writer/data_base_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include "database/format.h"
#include "database/name_transform.h"
#include "writer/durable_file.h"

namespace quillon {

namespace {

using StoredKey = std::array<std::uint8_t, NameKeySize>;

StoredKey StoredKeyOf(const NameKey& key) {
  StoredKey stored;
  EncodeNameKey(stored.data(), key);
  return stored;
}

bool FitsEightBitForm(std::u16string_view name) {
  if (name.empty() || name.front() == u'\u00FF') return false;
  return std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x100; });
}

}  // namespace

bool EncodePackageName(std::u16string_view name, bool wide, std::vector<std::uint8_t>& stored, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!wide && FitsEightBitForm(name)) {
    for (char16_t unit : name) bytes.push_back(static_cast<std::uint8_t>(unit));
  } else {
    bytes.push_back(WideNameMarker);
    for (char16_t unit : name) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }
  if (bytes.size() > MaxStoredNameBytes) {
    error = "package name needs " + std::to_string(bytes.size()) + " stored bytes; at most " +
            std::to_string(MaxStoredNameBytes) + " fit (" + std::to_string(MaxStoredNameBytes) +
            " characters of ISO 8859-1, or 127 UTF-16 units)";
    return false;
  }
  TransformStoredName(bytes.data(), static_cast<std::uint8_t>(bytes.size()), NameTransformDirection::Scramble);
  stored = std::move(bytes);
  return true;
}

namespace {

// The stored forms of the package names of a database, in order: each in
// the 8-bit form where it fits, and short ones widened until the name area
// holds the 4 bytes that the format needs. False (with `error` set) when a
// name needs more than 255 stored bytes or the names cannot fill the area.
bool EncodePackageNames(const std::vector<std::u16string>& packages, std::vector<std::vector<std::uint8_t>>& stored,
                        std::string& error) {
  std::vector<std::vector<std::uint8_t>> names(packages.size());
  std::uint64_t nameAreaSize = 0;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (!EncodePackageName(packages[i], false, names[i], error)) {
      error = "package " + std::to_string(i) + ": " + error;
      return false;
    }
    nameAreaSize += names[i].size();
  }
  // The last package entry is read together with the 4 bytes after it, so
  // the name area needs at least 4 bytes: short names move to the wide form,
  // which takes two bytes a character, until it has them.
  for (std::size_t i = 0; i < packages.size() && nameAreaSize < MinNameAreaSize; ++i) {
    if (names[i][0] == WideNameMarker) continue;
    nameAreaSize -= names[i].size();
    if (!EncodePackageName(packages[i], true, names[i], error)) return false;
    nameAreaSize += names[i].size();
  }
  if (nameAreaSize < MinNameAreaSize) {
    // Every name is in the wide form by now, so only empty names and a lone
    // one-character name get here.
    error = "package names take " + std::to_string(nameAreaSize) + " stored bytes; the format needs at least " +
            std::to_string(MinNameAreaSize) +
            ": give the packages longer names (2 characters or more for a lone package)";
    return false;
  }
  stored = std::move(names);
  return true;
}

}  // namespace

bool DataBaseWriter::AddNameKey(std::u16string_view name, std::uint32_t fileSize, std::string& error) {
  const std::basic_string<WideChar> wideName(name.begin(), name.end());
  NameKey key;
  if (!BuildNameKey(wideName.c_str(), fileSize, key)) {
    error = "file name too long for a name key: the name and the size's digits must fit in " +
            std::to_string(MaxNameKeyLength) + " bytes";
    return false;
  }
  NameKeys.push_back(key);
  return true;
}

std::uint32_t DataBaseWriter::AddPackage(std::u16string name) {
  Packages.push_back(std::move(name));
  return static_cast<std::uint32_t>(Packages.size() - 1);
}

void DataBaseWriter::AddFileRecord(ContentHash hash, std::uint32_t packageIndex, std::uint8_t tag) {
  Records.push_back({hash, packageIndex, tag});
}

bool DataBaseWriter::CheckPackageNames(std::string& error) const {
  std::vector<std::vector<std::uint8_t>> stored;
  return EncodePackageNames(Packages, stored, error);
}

bool DataBaseWriter::Serialize(std::vector<std::uint8_t>& file, std::string& error) const {
  if (NameKeys.empty() || Records.empty() || Packages.empty()) {
    error = "a database needs at least one name key, one file record and one package";
    return false;
  }
  for (const Record& record : Records) {
    if (record.PackageIndex > MaxPackageIndex) {
      error = "package index " + std::to_string(record.PackageIndex) + " does not fit in 16 bits";
      return false;
    }
    if (record.PackageIndex >= Packages.size()) {
      error = "package index " + std::to_string(record.PackageIndex) + " names no package";
      return false;
    }
  }

  std::vector<std::vector<std::uint8_t>> names;
  if (!EncodePackageNames(Packages, names, error)) return false;
  std::uint64_t nameAreaSize = 0;
  for (const auto& name : names) nameAreaSize += name.size();

  const Header header{DataBaseMagic, static_cast<std::uint32_t>(NameKeys.size()),
                      static_cast<std::uint32_t>(Records.size()), static_cast<std::uint32_t>(Packages.size())};
  const AreaOffsets offsets = AreaOffsetsOf(header);
  const std::uint64_t lastNameStart = offsets.PackageNamesOffset + nameAreaSize - names.back().size();
  if (NameKeys.size() > UINT32_MAX || Records.size() > UINT32_MAX || Packages.size() > UINT32_MAX ||
      lastNameStart >= ReadPositionLimit) {
    error = "the database would be too large: every table and name must start below 2 GiB";
    return false;
  }

  std::vector<StoredKey> keys;
  keys.reserve(NameKeys.size());
  for (const NameKey& key : NameKeys) keys.push_back(StoredKeyOf(key));
  std::sort(keys.begin(), keys.end());  // std::array compares its bytes as unsigned values, as memcmp does

  std::vector<std::array<std::uint8_t, FileRecordSize>> records(Records.size());
  for (std::size_t i = 0; i < Records.size(); ++i) {
    EncodeFileRecord(records[i].data(), {Records[i].Hash, static_cast<std::uint16_t>(Records[i].PackageIndex),
                                         Records[i].Tag});
  }
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::memcmp(a.data(), b.data(), FileRecordKeySize) < 0;
  });

  file.assign(static_cast<std::size_t>(offsets.PackageNamesOffset + nameAreaSize), 0);
  std::uint8_t* out = file.data();
  EncodeHeader(out, header);
  std::size_t at = NameKeysOffset;
  for (const StoredKey& key : keys) {
    std::memcpy(out + at, key.data(), key.size());
    at += key.size();
  }
  for (const auto& record : records) {
    std::memcpy(out + at, record.data(), record.size());
    at += record.size();
  }
  auto nameOffset = static_cast<std::uint32_t>(offsets.PackageNamesOffset);
  for (const auto& name : names) {
    EncodeFixed32(out + at, nameOffset);
    at += PackageEntrySize;
    nameOffset += static_cast<std::uint32_t>(name.size());
  }
  for (const auto& name : names) {
    std::memcpy(out + at, name.data(), name.size());
    at += name.size();
  }
  return true;
}

bool DataBaseWriter::WriteFile(const std::filesystem::path& path, std::string& error) const {
  std::vector<std::uint8_t> file;
  return Serialize(file, error) && WriteFileAtomically(path, file, error);
}

namespace {

// What follows the target's name in the name of its temporary file.
constexpr std::string_view TemporaryMark = ".tmp-";

// The process number in `name` when it is the name of a temporary file of
// the target named `target`: target ".tmp-" digits "-" digits.
std::optional<std::uint64_t> TemporaryFileProcess(std::string_view target, std::string_view name) {
  if (!name.starts_with(target)) return std::nullopt;
  name.remove_prefix(target.size());
  if (!name.starts_with(TemporaryMark)) return std::nullopt;
  name.remove_prefix(TemporaryMark.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 19) return std::nullopt;
  std::uint64_t process = 0;
  for (const char c : name.substr(0, dash)) process = process * 10 + static_cast<std::uint64_t>(c - '0');
  return process;
}

}  // namespace

std::size_t RemoveLeftoverTemporaryFiles(const std::filesystem::path& path) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  const std::u8string targetText = path.filename().u8string();
  const std::string target(targetText.begin(), targetText.end());
  std::size_t removed = 0;
  std::error_code failure;
  for (std::filesystem::directory_iterator it(directory, failure), end; !failure && it != end; it.increment(failure)) {
    const std::u8string nameText = it->path().filename().u8string();
    const std::optional<std::uint64_t> process =
        TemporaryFileProcess(target, std::string_view(reinterpret_cast<const char*>(nameText.data()), nameText.size()));
    if (!process || *process == CurrentProcessId() || ProcessIsRunning(*process)) continue;
    std::error_code typeFailure;
    if (!it->is_regular_file(typeFailure)) continue;
    std::error_code removeFailure;
    if (std::filesystem::remove(it->path(), removeFailure)) ++removed;
  }
  return removed;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  // A name of its own for every writer, so that two builds of one target
  // never write into each other's temporary file.
  std::filesystem::path temporary = path;
  temporary += std::string(TemporaryMark) + std::to_string(CurrentProcessId()) + "-" + std::to_string(std::random_device{}());
  if (!WriteNewFileDurably(temporary, bytes, error)) return false;
  if (!ReplaceFileDurably(temporary, path, error)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = "cannot put the new database in place: " + error;
    return false;
  }
  return true;
}

}  // namespace quillon
