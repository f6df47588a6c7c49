// Writes result rows as aligned text, CSV (RFC 4180) or JSON lines.
#ifndef QUILLON_TOOL_SUPPORT_ROW_WRITER_H_
#define QUILLON_TOOL_SUPPORT_ROW_WRITER_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon::tool {

enum class OutputFormat { Text, Csv, Json };

// What a column holds, for the way each format writes it. Text writes every
// row as one MarkedLine: when any field needs escaping (NeedsEscaping), the
// line starts with a backslash and all its fields are escaped.
enum class ColumnKind {
  Value,
  // A name: a file's path as bytes, a package's or a database's name. A
  // CSV field holds the name marked (MarkedName); JSON gives the escaped
  // form and, only for a name that needs escaping, its bytes in hex under
  // the column's name and "_bytes". (A value column goes to CSV and JSON as
  // it is.)
  Name,
  // Text only: a message, written after the column before it as " (note)",
  // when not null, escaped as messages are (EscapeForText) and not one of
  // the line's fields; CSV and JSON make it a column of its own.
  Note,
};

struct Column {
  std::string Name;
  std::size_t Width = 0;  // text only: padded to this width; 0 for none
  ColumnKind Kind = ColumnKind::Value;
};

// A value is a string, a number or null ("-" in text, empty in CSV).
using RowValue = nlohmann::json;

// When rows reach the stream's reader: each at once, or when the caller
// flushes (and whenever the stream's buffer fills), so that many rows ready
// at once take one write.
enum class RowFlush { EachRow, ByCaller };

class RowWriter {
 public:
  // Writes the CSV header line at once. Text and JSON lines end with
  // `lineEnd` (a NUL for -z); CSV records with CR LF. Text columns are
  // padded to their widths only where a later column writes something, so
  // that no field loses a byte. Text lines that end with NUL hold names as
  // they are, unescaped and unmarked, as the *sum tools write them with -z:
  // the NUL alone ends a name there.
  RowWriter(std::ostream& out, OutputFormat format, std::vector<Column> columns, char lineEnd = '\n',
            RowFlush flush = RowFlush::EachRow);

  // One row, a value per column (columns past the values given are null);
  // with RowFlush::EachRow flushed at once, so that a reader of a pipe sees
  // rows as they come.
  void Write(const std::vector<RowValue>& values) { WriteLine(Line(values)); }
  // The text Write writes for a row, its line end included: the same for
  // the same values, and safe to make on several threads at once, so that
  // rows can be made where their values are and written in order later.
  std::string Line(const std::vector<RowValue>& values) const;
  // Writes a line that Line made, as Write writes it.
  void WriteLine(const std::string& line);
  void Flush() { Out.flush(); }

 private:
  std::ostream& Out;
  OutputFormat Format;
  std::vector<Column> Columns;
  char LineEnd;
  RowFlush When;
};

// Sets `key` of a JSON object to a name as every JSON output gives it: the
// escaped form, and, only for a name that needed it, its bytes in hex under
// `key` + "_bytes".
void SetNameField(nlohmann::ordered_json& object, const std::string& key, const std::string& name);

// JSON text that never throws on bytes that are not UTF-8: they become U+FFFD.
std::string JsonText(const nlohmann::json& value, int indent = -1);
std::string JsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_ROW_WRITER_H_
