// A command's report as one self-contained HTML page: the style, the script
// and the data inline, and a Content-Security-Policy that lets the page
// load nothing, so that it opens from any folder with no network and no
// other file. The page's script (report/report.js) draws the report the
// data names from the data alone.
#ifndef QUILLON_TOOL_SUPPORT_HTML_REPORT_H_
#define QUILLON_TOOL_SUPPORT_HTML_REPORT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool/support/row_writer.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

// JSON text made safe to stand inside a <script> element: '<', '>', '&',
// U+2028 and U+2029 written as \u escapes. They can only be inside strings
// there, so the text still reads as the same JSON, and no name can end the
// element or open a comment or another element in it.
std::string ScriptSafeJson(std::string_view json);

// Standard base64 with padding, as the hash sources of a
// Content-Security-Policy take a digest.
std::string Base64(std::span<const std::uint8_t> bytes);

// Names as the page shows them: each as every output shows it (ShownName),
// so that a name that is not UTF-8 shows escaped, never as markup.
nlohmann::ordered_json ShownNames(const std::vector<std::string>& names);

// The data of one report, collected while the command runs, and the page
// written from it. The rows are kept as JSON text, so a report holds about
// as many bytes as its --json output.
class HtmlReport {
 public:
  // `kind` names the report the page draws: scan, inventory, audit, diff.
  explicit HtmlReport(std::string kind);

  // A count of the summary: shown at the head of the page in an element
  // with data-count="`key`" that holds the number as text, after `label`.
  void Count(const std::string& key, const std::string& label, std::uint64_t value);
  // A field of the data for the page's script; names in it are to be given
  // in their shown form (ShownName, ShownNames).
  void Set(const std::string& key, nlohmann::ordered_json value);
  // The table's columns, before the first row. A string in a Name column
  // is a name as bytes, which the row gives in its shown form.
  void Columns(std::vector<Column> columns);
  // One row, a value a column (as RowWriter takes them).
  void Row(const std::vector<RowValue>& values);

  // The page, in pieces through `output`; false, with the reason, when the
  // output fails or the digest of the page's script or style cannot be
  // made.
  bool WriteTo(const DataBaseOutput& output, std::string& error) const;

 private:
  std::string Kind;
  std::vector<std::string> CountLines;  // the summary's markup, a count each
  nlohmann::ordered_json Fields = nlohmann::ordered_json::object();
  std::vector<Column> TableColumns;
  std::string RowsText;  // the rows' JSON arrays, separated by commas
  std::uint64_t RowCount = 0;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_HTML_REPORT_H_
