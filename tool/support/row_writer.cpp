#include "tool/support/row_writer.h"

#include <cstdio>

#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

std::string TextOf(const RowValue& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return JsonText(value);
}

// Characters a terminal shows as one column each; only an estimate for
// alignment, which counts UTF-8 lead bytes.
std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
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

void RowWriter::Write(const std::vector<RowValue>& values) {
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
      Out << JsonText(object) << LineEnd;
      break;
    }
    case OutputFormat::Csv: {
      for (std::size_t i = 0; i < Columns.size(); ++i) {
        const std::string text = TextOf(valueAt(i));
        Out << (i ? "," : "") << CsvField(Columns[i].Kind == ColumnKind::Name ? MarkedName(text) : text);
      }
      Out << "\r\n";
      break;
    }
    case OutputFormat::Text: {
      std::string line;
      std::string_view mark;
      for (std::size_t i = 0; i < Columns.size() && i < values.size(); ++i) {
        const Column& column = Columns[i];
        if (column.Kind == ColumnKind::Note) {
          if (!values[i].is_null()) line += " (" + EscapeForText(TextOf(values[i])) + ")";
          continue;
        }
        std::string text;
        if (values[i].is_null()) {
          text = "-";
        } else if (column.Kind == ColumnKind::Name) {
          const std::string name = TextOf(values[i]);
          if (LineEnd == '\0') {
            text = name;
          } else {
            if (mark.empty()) mark = LineMarkFor(name);
            text = ShownName(name);
          }
        } else {
          text = EscapeForText(TextOf(values[i]));
        }
        const bool last =
            i + 1 == Columns.size() || (i + 2 == Columns.size() && Columns[i + 1].Kind == ColumnKind::Note);
        if (!last) {
          const std::size_t width = DisplayWidth(text);
          if (width < column.Width) text.append(column.Width - width, ' ');
          text += "  ";
        }
        line += text;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      Out << mark << line << LineEnd;
      break;
    }
  }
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
