// A row's line, made apart from the writing (on the thread that classified
// the file), is the text the writer writes for it, in every format: padded
// and marked text, CSV records, JSON objects with a name's bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool/support/row_writer.h"

namespace quillon::test {
namespace {

using tool::Column;
using tool::ColumnKind;
using tool::OutputFormat;
using tool::RowFlush;
using tool::RowValue;
using tool::RowWriter;

TEST(RowWriter, ALineMadeApartIsTheLineWritten) {
  const std::vector<Column> columns = {
      {"status", 7}, {"size", 6}, {"path", 0, ColumnKind::Name}, {"error", 0, ColumnKind::Note}};
  const std::vector<std::vector<RowValue>> rows = {
      {"content", 12, "a/b.txt", nullptr},
      {"error", nullptr, "tab\there", "cannot open: no such file"},
      {"unknown", 7},  // columns past the values are null
  };
  const struct {
    OutputFormat Format;
    std::vector<std::string> Lines;
  } cases[] = {
      {OutputFormat::Text,
       {"content  12      a/b.txt\n", "\\error    -       tab\\there (cannot open: no such file)\n", "unknown  7\n"}},
      {OutputFormat::Csv,
       {"content,12,a/b.txt,\r\n", "error,,\\tab\\there,cannot open: no such file\r\n", "unknown,7,,\r\n"}},
      {OutputFormat::Json,
       {R"({"status":"content","size":12,"path":"a/b.txt","error":null})"
        "\n",
        R"({"status":"error","size":null,"path":"tab\\there","path_bytes":"7461620968657265",)"
        R"("error":"cannot open: no such file"})"
        "\n",
        R"({"status":"unknown","size":7,"path":null,"error":null})"
        "\n"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Format));
    std::ostringstream written, apart;
    RowWriter writer(written, test.Format, columns, '\n', RowFlush::ByCaller);
    RowWriter maker(apart, test.Format, columns, '\n', RowFlush::EachRow);
    const std::string header = written.str();  // CSV's, written at once
    std::string expected = header;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      writer.Write(rows[i]);
      const std::string line = maker.Line(rows[i]);
      EXPECT_EQ(line, test.Lines[i]);
      maker.WriteLine(line);
      expected += test.Lines[i];
    }
    EXPECT_EQ(written.str(), expected);
    EXPECT_EQ(apart.str(), expected);
  }
}

}  // namespace
}  // namespace quillon::test
