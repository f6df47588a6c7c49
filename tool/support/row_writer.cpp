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

RowWriter::RowWriter(std::ostream& out, OutputFormat format, std::vector<Column> columns, RowFlush flush)
    : Out(out), Format(format), Columns(std::move(columns)), When(flush) {
  // The header comes first even when no row follows, so that an empty
  // report is still a CSV file with its columns.
  if (Format != OutputFormat::Csv) return;
  for (std::size_t i = 0; i < Columns.size(); ++i) Out << (i ? "," : "") << CsvField(Columns[i].Name);
  Out << "\r\n" << std::flush;
}

void RowWriter::Write(const std::vector<RowValue>& values) {
  switch (Format) {
    case OutputFormat::Json: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (std::size_t i = 0; i < Columns.size(); ++i) {
        object[Columns[i].Name] = i < values.size() ? values[i] : RowValue();
      }
      Out << JsonText(object) << '\n';
      break;
    }
    case OutputFormat::Csv: {
      for (std::size_t i = 0; i < Columns.size(); ++i) {
        Out << (i ? "," : "") << CsvField(i < values.size() ? TextOf(values[i]) : std::string());
      }
      Out << "\r\n";
      break;
    }
    case OutputFormat::Text: {
      std::string line;
      for (std::size_t i = 0; i < Columns.size() && i < values.size(); ++i) {
        std::string text = values[i].is_null() ? "-" : EscapeForText(TextOf(values[i]));
        const bool last = i + 1 == Columns.size();
        if (!last) {
          const std::size_t width = DisplayWidth(text);
          if (width < Columns[i].Width) text.append(Columns[i].Width - width, ' ');
          text += "  ";
        }
        line += text;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      Out << line << '\n';
      break;
    }
  }
  if (When == RowFlush::EachRow) Out.flush();
}

std::string JsonText(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillon::tool
