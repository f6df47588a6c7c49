// The commands that read a database file's bytes themselves, to explain
// what the library only accepts or refuses: info, verify and dump.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool/commands/commands.h"
#include "tool/core/data_base_contents.h"
#include "tool/core/data_base_verifier.h"
#include "tool/core/text_format.h"
#include "tool/support/file_bytes.h"
#include "tool/support/library.h"
#include "tool/support/row_writer.h"

namespace quillon::tool {

namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Holds as much of the file's start as the checks of the format can read:
// the header, then for a database its tables, then the start of each name.
// The bytes are read through the file's windows as the checks reach them.
bool HoldChecked(FileWindow& file) {
  std::uint64_t held = 0;
  do {
    held = file.HeldSize();
    file.Hold(std::max(held, DataBaseContents(file, file.Size()).CheckedSize()));
  } while (file.HeldSize() > held && file.Error().empty());
  return file.Error().empty();
}

bool OpenOrComplain(const std::string& command, const std::string& name, FileWindow& file) {
  std::string error;
  if (file.Open(PathFromUtf8(name), error)) {
    if (HoldChecked(file)) return true;
    error = file.Error();
  }
  Complain(command + ": cannot read " + ShownName(name) + ": " + error);
  return false;
}

// A read that failed while the file was checked or dumped, which makes
// what was found meaningless: said, and the command fails.
bool ReadFailed(const std::string& command, const std::string& name, const FileWindow& file) {
  if (file.Error().empty()) return false;
  Complain(command + ": cannot read " + ShownName(name) + ": " + file.Error());
  return true;
}

std::string OffsetText(std::uint64_t offset) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
  return std::to_string(offset) + " (" + hex + ")";
}

// One array member of the top-level object of an output indented by 2, as
// JsonText(object, 2) writes it, with its entries written one at a time.
class JsonArrayWriter {
 public:
  JsonArrayWriter(std::ostream& out, const char* name) : Out(out) { Out << ",\n  \"" << name << "\": ["; }

  void Add(const OrderedJson& entry) {
    Text.assign(Empty ? "\n    " : ",\n    ");
    Empty = false;
    if (entry.is_object() && !entry.empty() &&
        std::none_of(entry.begin(), entry.end(), [](const OrderedJson& value) { return value.is_structured(); })) {
      // The entries of a table are flat objects: each field is written on
      // its line as the indented dump would write it, without dumping the
      // whole entry and indenting it again.
      Text += '{';
      const char* separator = "\n      ";
      for (const auto& [key, value] : entry.items()) {
        Text += separator;
        AppendScalar(OrderedJson(key), Text);
        Text += ": ";
        AppendScalar(value, Text);
        separator = ",\n      ";
      }
      Text += "\n    }";
    } else {
      const std::string dumped = JsonText(entry, 2);
      for (std::size_t start = 0; start < dumped.size();) {
        const std::size_t end = std::min(dumped.find('\n', start), dumped.size());
        Text.append(dumped, start, end - start);
        if (end < dumped.size()) Text += "\n    ";
        start = end + 1;
      }
    }
    Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
  }
  void Close() { Out << (Empty ? "]" : "\n  ]"); }

 private:
  // A scalar as the dump writes it: numbers and strings of plain ASCII
  // directly, the rest (escapes, bytes above 0x7F, other kinds) by the dump.
  static void AppendScalar(const OrderedJson& value, std::string& text) {
    if (value.is_number_unsigned()) {
      text += std::to_string(value.get<std::uint64_t>());
      return;
    }
    if (value.is_number_integer()) {
      text += std::to_string(value.get<std::int64_t>());
      return;
    }
    if (value.is_string()) {
      const std::string& plain = value.get_ref<const std::string&>();
      if (std::all_of(plain.begin(), plain.end(),
                      [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
        text += '"';
        text += plain;
        text += '"';
        return;
      }
    }
    text += JsonText(value);
  }

  std::ostream& Out;
  bool Empty = true;
  std::string Text;  // one entry, indented
};

// Whether the tool takes the file as a database, as OpenedDataBase would,
// from its header and size alone (its acceptance rule, UnusableLayout):
// false with the reason in the same words when not. The key table is not
// read, so that a file of any size costs no more than its header.
bool TakenAsDataBase(const fs::path& path, const DataBaseContents& image, std::string& reason) {
  LibraryString libraryPath;
  if (!ToLibraryPath(path, libraryPath, reason)) return false;
  if (const std::optional<Finding> refusal = UnusableLayout(image)) {
    reason = FindingText(*refusal);
    return false;
  }
  return true;
}

// What an inspecting command is given: the database file, and --json.
struct InspectOptions {
  std::string DataBase;
  OutputFormat Format = OutputFormat::Text;
  bool Quiet = false;  // verify: no last line saying valid or invalid
};

int RunInfo(const InspectOptions& options) {
  // The header and the file's size tell everything info prints.
  FileStart file;
  std::string readError;
  if (!file.Open(PathFromUtf8(options.DataBase), readError) || !file.ReadUpTo(HeaderSize, readError)) {
    Complain("info: cannot read " + ShownName(options.DataBase) + ": " + readError);
    return ExitFailure;
  }
  const DataBaseContents image(file.Bytes(), file.Size());
  std::string openError;
  const bool opens = TakenAsDataBase(PathFromUtf8(options.DataBase), image, openError);

  OrderedJson info;
  SetNameField(info, "file", options.DataBase);
  info["size"] = image.Size();
  const bool wraps = image.SizeSeenByLibrary() != image.Size();
  if (wraps) info["size_seen_by_library"] = image.SizeSeenByLibrary();
  info["opens"] = opens;
  if (!opens) info["reason"] = openError;
  if (image.HasHeader()) {
    const Header header = image.HeaderFields();
    const AreaOffsets offsets = image.Offsets();
    info["magic"] = image.MagicIsRight() ? "KFIX" : Hex32(header.Magic);
    info["name_keys"] = header.NameKeysCount;
    info["file_records"] = header.FilesCount;
    info["packages"] = header.PackagesCount;
    const struct {
      const char* Name;
      std::uint64_t Start, End;
    } areas[] = {{"name_key_table", NameKeysOffset, offsets.FileRecordsOffset},
                 {"file_record_table", offsets.FileRecordsOffset, offsets.PackageTableOffset},
                 {"package_table", offsets.PackageTableOffset, offsets.PackageNamesOffset},
                 {"name_area", offsets.PackageNamesOffset,
                  std::max<std::uint64_t>(image.SizeSeenByLibrary(), offsets.PackageNamesOffset)}};
    for (const auto& area : areas) {
      info["areas"][area.Name] = {{"offset", area.Start}, {"size", area.End - area.Start}};
    }
  }

  if (options.Format == OutputFormat::Json) {
    std::cout << JsonText(info) << '\n';
  } else {
    std::cout << "file          " << ShownName(options.DataBase) << '\n'
              << "size          " << image.Size() << " bytes";
    if (wraps) {
      std::cout << " (4 GiB or more: only the low 32 bits count, so the library sees " << image.SizeSeenByLibrary()
                << " bytes)";
    }
    std::cout << '\n';
    if (info.contains("magic")) {
      std::cout << "magic         " << info["magic"].get<std::string>()
                << (image.MagicIsRight() ? "" : " (not a quillon database)") << '\n'
                << "name keys     " << info["name_keys"] << '\n'
                << "file records  " << info["file_records"] << '\n'
                << "packages      " << info["packages"] << '\n';
      const struct {
        const char* Key;
        const char* Label;
      } labels[] = {{"name_key_table", "name key table   "},
                    {"file_record_table", "file record table"},
                    {"package_table", "package table    "},
                    {"name_area", "name area        "}};
      for (const auto& label : labels) {
        const auto& area = info["areas"][label.Key];
        std::cout << label.Label << "  at " << OffsetText(area["offset"].get<std::uint64_t>()) << ", " << area["size"]
                  << " bytes\n";
      }
    }
    std::cout << "opens         " << (opens ? "yes" : "no: " + openError) << '\n';
  }
  return Finished(opens ? ExitOk : ExitNo);
}

int RunVerify(const InspectOptions& options) {
  FileWindow file;
  if (!OpenOrComplain("verify", options.DataBase, file)) return ExitFailure;
  std::vector<Finding> findings = VerifyDataBase(DataBaseContents(file, file.Size()));
  if (ReadFailed("verify", options.DataBase, file)) return ExitFailure;
  if (findings.empty()) {
    // The format is kept; the library's own test of the header and the
    // file's size must agree (the verifier has read the key table that the
    // open would read, so only that test is left to refuse it).
    const DataBaseContents image(file, file.Size());
    std::string error;
    LibraryString libraryPath;
    if (!ToLibraryPath(PathFromUtf8(options.DataBase), libraryPath, error) ||
        CheckLayout(image.HeaderFields(), image.Size()) != LayoutFault::None) {
      findings.push_back({0, "the file keeps every limit, yet the library does not open it"});
    }
  }
  // A valid file may still hold a content hash more than once.
  const std::vector<Finding> warnings =
      findings.empty() ? DuplicateHashWarnings(DataBaseContents(file, file.Size())) : std::vector<Finding>();
  if (ReadFailed("verify", options.DataBase, file)) return ExitFailure;
  if (options.Format == OutputFormat::Json) {
    for (const std::vector<Finding>* list : {&std::as_const(findings), &warnings}) {
      for (const Finding& finding : *list) {
        OrderedJson line;
        SetNameField(line, "file", options.DataBase);
        line["offset"] = finding.Offset;
        line["message"] = finding.Message;
        if (list == &warnings) line["warning"] = true;
        std::cout << JsonText(line) << '\n';
      }
    }
    OrderedJson summary;
    SetNameField(summary, "file", options.DataBase);
    summary["valid"] = findings.empty();
    summary["problems"] = findings.size();
    summary["warnings"] = warnings.size();
    std::cout << JsonText(summary) << '\n';
  } else {
    // Each line starts with the file's name, marked when it needs escaping.
    const std::string shown = MarkedName(options.DataBase);
    for (const std::vector<Finding>* list : {&std::as_const(findings), &warnings}) {
      for (const Finding& finding : *list) {
        std::cout << shown << ": offset " << OffsetText(finding.Offset) << ": " << finding.Message << '\n';
      }
    }
    if (options.Quiet) {
    } else if (findings.empty()) {
      std::cout << shown << ": valid";
      if (!warnings.empty()) std::cout << ", " << CountOf(warnings.size(), "warning", "warnings");
      std::cout << '\n';
    } else {
      std::cout << shown << ": invalid, " << CountOf(findings.size(), "problem", "problems") << '\n';
    }
  }
  return Finished(findings.empty() ? ExitOk : ExitNo);
}

int RunDump(const InspectOptions& options) {
  FileWindow file;
  if (!OpenOrComplain("dump", options.DataBase, file)) return ExitFailure;
  const DataBaseContents image(file, file.Size());
  const std::vector<Finding> findings = VerifyDataBase(image);
  if (ReadFailed("dump", options.DataBase, file)) return ExitFailure;
  if (!image.MagicIsRight()) {
    Complain("dump: " + ShownName(options.DataBase) + ": " +
             (findings.empty() ? "unreadable" : findings.front().Message));
    return ExitFailure;
  }
  const Header header = image.HeaderFields();
  const AreaOffsets offsets = image.Offsets();
  OrderedJson dump;
  SetNameField(dump, "file", options.DataBase);
  dump["size"] = image.Size();
  dump["header"] = {{"magic", "KFIX"},
                    {"name_keys_count", header.NameKeysCount},
                    {"files_count", header.FilesCount},
                    {"packages_count", header.PackagesCount}};
  dump["offsets"] = {{"name_keys", NameKeysOffset},
                     {"file_records", offsets.FileRecordsOffset},
                     {"package_table", offsets.PackageTableOffset},
                     {"package_names", offsets.PackageNamesOffset}};
  dump["valid"] = findings.empty();
  // The tables are written entry by entry as they are read, so that the
  // output never waits in memory, whatever the header claims.
  std::string head = JsonText(dump, 2);
  head.resize(head.size() - 2);  // the closing "\n}"
  std::cout << head;
  JsonArrayWriter keys(std::cout, "name_keys");
  for (std::uint64_t i = 0; i < image.NameKeysPresent(); ++i) {
    const std::optional<NameKey> key = image.NameKeyAt(i);
    if (key) keys.Add({{"name_hash", Hex32(key->NameHash)}, {"name_length", key->NameLength}});
  }
  keys.Close();
  JsonArrayWriter records(std::cout, "file_records");
  for (std::uint64_t i = 0; i < image.FileRecordsPresent(); ++i) {
    const std::optional<FileRecord> record = image.FileRecordAt(i);
    if (!record) continue;
    records.Add(
        {{"content_hash", Hex64(record->ContentHash)}, {"package_index", record->PackageIndex}, {"tag", record->Tag}});
  }
  records.Close();
  JsonArrayWriter packages(std::cout, "packages");
  for (std::uint64_t i = 0; i < image.PackageEntriesPresent(); ++i) {
    const StoredName name = image.NameOf(i);
    OrderedJson package = {{"index", i}, {"name_offset", name.Offset}};
    if (name.Readable) {
      package["stored_length"] = name.Length;
      package["form"] = name.Wide ? "wide" : "8-bit";
      package["name"] = NameForDisplay(name);
    } else {
      package["name"] = nullptr;
      package["problem"] = name.Problem;
    }
    packages.Add(package);
  }
  packages.Close();
  std::cout << "\n}\n";
  if (ReadFailed("dump", options.DataBase, file)) return ExitFailure;
  return Finished(ExitOk);
}

CLI::App& AddInspect(CommandLine& line, const char* name, const char* help, bool json,
                     int (*run)(const InspectOptions&), std::shared_ptr<InspectOptions>& options) {
  options = std::make_shared<InspectOptions>();
  auto format = std::make_shared<FormatFlags>();
  CLI::App& command = line.Add(name, help, [options, format, run] {
    options->Format = format->Format();
    return run(*options);
  });
  command.add_option("DATABASE", options->DataBase, "The database file")->type_name("")->required();
  if (json) format->AddTo(command, false);
  return command;
}

}  // namespace

void AddInspectCommands(CommandLine& line) {
  std::shared_ptr<InspectOptions> options;
  AddInspect(line, "info", "Counts, offsets and area sizes, and whether the file opens", true, RunInfo, options);
  CLI::App& verify = AddInspect(line, "verify", "Check every limit of the file format and explain each violation", true,
                                RunVerify, options);
  verify.add_flag("-q,--quiet", options->Quiet, "No last line saying whether the file is valid (text only)");
  AddInspect(line, "dump", "Print the whole database as one JSON document", false, RunDump, options);
}

}  // namespace quillon::tool
