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

// What a column holds, for the way each format writes it.
enum class ColumnKind {
  Value,
  // A file's name as bytes. Text writes a name that needs escaping (see
  // EscapeName) in its escaped form, and the line that holds one starts
  // with a backslash; a CSV field holds the name marked (MarkedName); JSON
  // gives the escaped form and, only for such a name, its bytes in hex under
  // the column's name and "_bytes".
  Name,
  // Text only: written after the column before it as " (note)", when not
  // null; CSV and JSON make it a column of its own.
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
  // `lineEnd` (a NUL for -z); CSV records with CR LF. Text lines that end
  // with NUL hold names as they are, unescaped and unmarked, as the *sum
  // tools write them with -z: the NUL alone ends a name there.
  RowWriter(std::ostream& out, OutputFormat format, std::vector<Column> columns, char lineEnd = '\n',
            RowFlush flush = RowFlush::EachRow);

  // One row, a value per column (columns past the values given are null);
  // with RowFlush::EachRow flushed at once, so that a reader of a pipe sees
  // rows as they come.
  void Write(const std::vector<RowValue>& values);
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
