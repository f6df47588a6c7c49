/*
 * Collects a command's counts, fields and table rows and writes them out as one HTML page. Counts
 * turn into markup and rows into JSON text as they arrive, while fields and columns wait as values
 * until WriteTo builds the data block's head from them. Columns has to come before the first Row,
 * because a row is shaped by the columns known at that moment. Text placed in markup goes through
 * EscapedForMarkup, and text placed in the data block through ScriptSafeJson. WriteTo changes
 * nothing in the report and sends the page front to back.
 */
#include "tool/support/html_report.h"

#include <utility>

#include "tool/core/text_format.h"
#include "tool/support/digest.h"
#include "tool/support/report_assets.h"

namespace quillon::tool {

namespace {

// Text for the page's markup: the five characters that mean something there
// written as references.
std::string EscapedForMarkup(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The hash source of a Content-Security-Policy for an inline element whose
// text is `text`: 'sha256-' and the base64 of its SHA-256.
bool HashSource(std::string_view text, std::string& source, std::string& error) {
  // The browser hashes an inline element's text byte for byte, so `text` must be exactly what
  // WriteTo puts between the tags.
  Digest digest;
  DigestValue value;
  if (!digest.Start(DigestAlgorithm::Sha256, error)) return false;
  if (!digest.Update(text.data(), text.size()) || !digest.Finish(value)) {
    error = "the SHA-256 of the report's script could not be made";
    return false;
  }
  source = "'sha256-" + Base64(std::span<const std::uint8_t>(value.Bytes.data(), value.Length)) + "'";
  return true;
}

}  // namespace

std::string ScriptSafeJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029, which end a line in older scripts' strings.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Steps over the last two of the character's three bytes; the loop's own step passes the
      // first. Other characters that begin with E2 are copied byte by byte below.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes from the top: 4D 61 6E gives 19, 22, 5
    // and 46, which is "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += Alphabet[(group >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // One or two bytes are left, and the missing ones count as zero bits: 4D alone gives "TQ==",
    // 4D 61 gives "TWE=". A 32-byte digest thus takes 44 characters, the last of them '='.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (left == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out += Alphabet[(group >> 18) & 63];
    out += Alphabet[(group >> 12) & 63];
    out += left == 2 ? Alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

nlohmann::ordered_json ShownNames(const std::vector<std::string>& names) {
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
  for (const std::string& name : names) shown.push_back(ShownName(name));
  return shown;
}

HtmlReport::HtmlReport(std::string kind) : Kind(std::move(kind)) {}

// Lines appear in the order of the calls, and a key counted twice gives two lines.
void HtmlReport::Count(const std::string& key, const std::string& label, std::uint64_t value) {
  CountLines.push_back("<div class=\"count count-" + EscapedForMarkup(key) + "\"><dt>" + EscapedForMarkup(label) +
                       "</dt><dd data-count=\"" + EscapedForMarkup(key) + "\">" + std::to_string(value) +
                       "</dd></div>\n");
}

// A key set again replaces its value. The keys kind, columns and rows belong to WriteTo, which
// puts its own entries under them in the same object.
void HtmlReport::Set(const std::string& key, nlohmann::ordered_json value) { Fields[key] = std::move(value); }

void HtmlReport::Columns(std::vector<Column> columns) { TableColumns = std::move(columns); }

// The row gets exactly one value a column: with three columns and two values the third is null,
// and values past the last column are dropped.
void HtmlReport::Row(const std::vector<RowValue>& values) {
  RowValue row = RowValue::array();
  for (std::size_t i = 0; i < TableColumns.size(); ++i) {
    const RowValue value = i < values.size() ? values[i] : RowValue();
    if (TableColumns[i].Kind == ColumnKind::Name && value.is_string()) {
      row.push_back(ShownName(value.get<std::string>()));
    } else {
      row.push_back(value);
    }
  }
  // The comma goes before each row but the first, so the text can stand in a JSON array, which
  // allows none after its last element.
  if (RowCount++ > 0) RowsText += ",\n";
  RowsText += ScriptSafeJson(JsonText(row));
}

bool HtmlReport::WriteTo(const DataBaseOutput& output, std::string& error) const {
  std::string scriptSource, styleSource;
  // Both digests are made before any output, so a failure here leaves nothing written.
  if (!HashSource(ReportScript, scriptSource, error) || !HashSource(ReportStyle, styleSource, error)) return false;
  const auto put = [&](std::string_view text) {
    return output(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  error);
  };

  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (const Column& column : TableColumns) columns.push_back(column.Name);
  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  head["kind"] = Kind;
  for (const auto& [key, value] : Fields.items()) head[key] = value;
  head["columns"] = columns;
  // The head's JSON object, left open for the rows.
  std::string data = ScriptSafeJson(JsonText(head));
  // Drops the closing brace, so JsonText has to end with it. The head holds at least its kind,
  // which is why the rows can follow after a comma.
  data.pop_back();

  // Nothing may be loaded: not a style, a script, an image, a font, a
  // frame or a connection; only the page's own style and script run, known
  // by their digests. The data block is no script that runs.
  const std::string policy = "default-src 'none'; style-src " + styleSource + "; script-src " + scriptSource +
                             "; img-src 'none'; base-uri 'none'; form-action 'none'";
  const std::string title = "quillon " + EscapedForMarkup(Kind) + " report";
  std::string top = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // The policy stands before the style because a policy in a meta element does not cover what
  // precedes it. It needs no escaping: its sources hold single quotes and base64, neither of which
  // ends the double-quoted attribute.
  top += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">\n";
  top += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  top += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  top += "<title>" + title + "</title>\n<style>";
  std::string middle = "</style>\n</head>\n<body class=\"report-" + EscapedForMarkup(Kind) + "\">\n<header><h1>" +
                       title + "</h1>\n<dl class=\"summary\" id=\"summary\">\n";
  for (const std::string& line : CountLines) middle += line;
  middle +=
      "</dl>\n</header>\n<main id=\"report\"><noscript>The charts and tables of this report need its script: "
      "allow scripts for this page.</noscript></main>\n"
      "<script type=\"application/json\" id=\"report-data\">";
  // The style and the script are put directly between their tags; even one added newline would
  // change their digests and the browser would refuse them. The first put that fails stops the
  // rest, so a failed output may hold part of a page.
  return put(top) && put(ReportStyle) && put(middle) && put(data) && put(",\"rows\":[\n") && put(RowsText) &&
         put("]}</script>\n<script>") && put(ReportScript) && put("</script>\n</body>\n</html>\n");
}

}  // namespace quillon::tool
