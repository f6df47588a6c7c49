#include "tool/support/row_writer.h"

#include <algorithm>

#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

std::string TextOf(const RowValue& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return JsonText(value);
}

}  // namespace

RowWriter::RowWriter(std::ostream& out, OutputFormat format, std::vector<Column> columns, char lineEnd, RowFlush flush)
    : Out(out), Format(format), Columns(std::move(columns)), LineEnd(lineEnd), When(flush) {
  // The header comes first even when no row follows, so that an empty
  // report is still a CSV file with its columns.
  if (Format != OutputFormat::Csv) return;
  for (std::size_t i = 0; i < Columns.size(); ++i) Out << (i ? "," : "") << CsvField(Columns[i].Name);
  Out << "\r\n" << std::flush;
}

std::string RowWriter::Line(const std::vector<RowValue>& values) const {
  std::string text;
  const auto valueAt = [&](std::size_t i) { return i < values.size() ? values[i] : RowValue(); };
  switch (Format) {
    case OutputFormat::Json: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (std::size_t i = 0; i < Columns.size(); ++i) {
        const RowValue value = valueAt(i);
        if (Columns[i].Kind != ColumnKind::Name || !value.is_string()) {
          object[Columns[i].Name] = value;
          continue;
        }
        SetNameField(object, Columns[i].Name, value.get<std::string>());
      }
      text = JsonText(object);
      text += LineEnd;
      break;
    }
    case OutputFormat::Csv: {
      for (std::size_t i = 0; i < Columns.size(); ++i) {
        const std::string field = TextOf(valueAt(i));
        if (i) text += ',';
        text += CsvField(Columns[i].Kind == ColumnKind::Name ? MarkedName(field) : field);
      }
      text += "\r\n";
      break;
    }
    case OutputFormat::Text: {
      // Columns are padded only between them: a column with nothing but
      // empty ones after it ends the line, and no field loses a byte.
      const std::size_t count = std::min(Columns.size(), values.size());
      const auto textAt = [&](std::size_t i) { return values[i].is_null() ? std::string("-") : TextOf(values[i]); };
      std::size_t end = 0;  // past the last column that writes something
      for (std::size_t i = 0; i < count; ++i) {
        if (Columns[i].Kind != ColumnKind::Note && !textAt(i).empty()) end = i + 1;
      }
      MarkedLine line(LineEnd != '\0');
      for (std::size_t i = 0; i < count; ++i) {
        const Column& column = Columns[i];
        if (column.Kind == ColumnKind::Note) {
          // A message, which may quote names already shown: escaped as
          // every message is, and no field of the line.
          if (!values[i].is_null()) line.Between(" (" + EscapeForText(TextOf(values[i])) + ")");
          continue;
        }
        if (i + 1 >= end) {
          line.Field(textAt(i));
          continue;
        }
        line.Field(textAt(i), column.Width).Between("  ");
      }
      text = line.Text();
      text += LineEnd;
      break;
    }
  }
  return text;
}

void RowWriter::WriteLine(const std::string& line) {
  Out << line;
  if (When == RowFlush::EachRow) Out.flush();
}

void SetNameField(nlohmann::ordered_json& object, const std::string& key, const std::string& name) {
  object[key] = ShownName(name);
  if (NeedsEscaping(name)) object[key + "_bytes"] = HexBytes(name);
}

std::string JsonText(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillon::tool
