// The page of a report (HtmlReport): data that no name can break out of,
// and a policy whose digests are those of the page's own style and script.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool/support/digest.h"
#include "tool/support/html_report.h"
#include "tool/support/report_assets.h"

namespace quillon::tool {
namespace {

// The sink appends every chunk it is given and reports success, so the page is the chunks joined
// in the order WriteTo hands them over. A failed write marks the test as failed but does not end
// it: what was gathered so far is still returned and checked.
std::string PageOf(const HtmlReport& report) {
  std::string page, error;
  const bool written = report.WriteTo(
      [&](std::span<const std::uint8_t> bytes, std::string&) {
        page.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
      },
      error);
  EXPECT_TRUE(written) << error;
  return page;
}

// The text between the first `open` after `from` and the `close` after it.
std::string Between(const std::string& text, const std::string& open, const std::string& close, std::size_t from = 0) {
  const std::size_t start = text.find(open, from);
  // A missing `open` or `close` gives "", just as an empty element does. A caller that must tell
  // them apart checks first, as the policy test does before it looks inside the policy.
  if (start == std::string::npos) return "";
  const std::size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search goes on one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Sha256Base64(std::string_view text) {
  Digest digest;
  DigestValue value;
  std::string error;
  EXPECT_TRUE(digest.Start(DigestAlgorithm::Sha256, error)) << error;
  EXPECT_TRUE(digest.Update(text.data(), text.size()));
  EXPECT_TRUE(digest.Finish(value));
  // Only the first Length bytes of the value are the digest. Base64 is the form in which a
  // Content-Security-Policy names a hash.
  return Base64(std::span<const std::uint8_t>(value.Bytes.data(), value.Length));
}

TEST(ScriptSafeJson, WritesWhatCouldEndTheElementAsEscapes) {
  // The third case holds U+2028 and U+2029 (E2 80 A8 and E2 80 A9), the fourth U+2026 (E2 80 A6),
  // so an escape chosen by the first two bytes alone would fail the fourth.
  const struct {
    std::string In, Out;
  } cases[] = {
      {R"(["</script><script>x</script>"])", R"(["\u003c/script\u003e\u003cscript\u003ex\u003c/script\u003e"])"},
      {R"(["<!--", "a&b"])", R"(["\u003c!--", "a\u0026b"])"},
      {"[\"\xE2\x80\xA8 \xE2\x80\xA9\"]", R"(["\u2028 \u2029"])"},
      // Other characters of the same lead byte stay as they are.
      {"[\"\xE2\x80\xA6\"]", "[\"\xE2\x80\xA6\"]"},
      {"[\"plain\"]", "[\"plain\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScriptSafeJson(c.In), c.Out) << c.In;
    // Both texts must parse to the same value: an escape may change how a string is spelled, never
    // what it says.
    EXPECT_EQ(nlohmann::json::parse(ScriptSafeJson(c.In)), nlohmann::json::parse(c.In)) << c.In;
  }
}

TEST(Base64, EncodesAsTheStandardAlphabetWithPadding) {
  // One byte left over from the groups of three ends in "==", two in "=", none in no padding. The
  // last two cases reach the alphabet's final characters: FF FE FD splits into the six-bit values
  // 63, 63, 59, 61, which is "//79", and FB EF begins with 62 twice, which is "++".
  const struct {
    std::string In, Out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"\xFF\xFE\xFD", "//79"},
               {"\xFB\xEF", "++8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.In.data()), c.In.size())),
              c.Out);
  }
}

TEST(HtmlReport, NoNameEndsTheDataAndNamesAreShownEscaped) {
  HtmlReport report("scan");
  report.Columns({{"path", 0, ColumnKind::Name}, {"status", 0}});
  report.Row({"</script><script>alert(1)</script>", "unknown"});
  // The byte FF occurs in no UTF-8 text, so JSON cannot carry it as it is; the row must arrive
  // with the four characters \xff in its place.
  report.Row({std::string("bad\xFF.txt"), "unknown"});
  report.Row({"\xE2\x80\xA8", "unknown"});
  report.Set("databases", ShownNames({"<b>db</b>"}));
  report.Count("unknown", "unknown <files>", 3);
  const std::string page = PageOf(report);

  // Two script elements, each ending once: the data and the page's script.
  EXPECT_EQ(Occurrences(page, "</script"), 2u);
  EXPECT_EQ(Occurrences(page, "<script"), 2u);
  // The cut is made at the first "</script>", where a browser would end the element too. Had the
  // first row's name come through raw, the JSON would be cut short and parse would throw.
  const std::string data = Between(page, "<script type=\"application/json\" id=\"report-data\">", "</script>");
  const nlohmann::json parsed = nlohmann::json::parse(data);
  EXPECT_EQ(parsed["kind"], "scan");
  EXPECT_EQ(parsed["columns"], nlohmann::json::parse(R"(["path","status"])"));
  // The rows are indexed next, and indexing a const JSON array past its end is undefined, so a
  // wrong count has to end the test here.
  ASSERT_EQ(parsed["rows"].size(), 3u);
  EXPECT_EQ(parsed["rows"][0][0], "</script><script>alert(1)</script>");
  EXPECT_EQ(parsed["rows"][1][0], "bad\\xff.txt");  // as the text output shows it
  EXPECT_EQ(parsed["databases"][0], "<b>db</b>");
  EXPECT_EQ(Occurrences(page, "<b>"), 0u);
  // The summary's count, its label as text.
  EXPECT_NE(page.find("<dt>unknown &lt;files&gt;</dt><dd data-count=\"unknown\">3</dd>"), std::string::npos) << page;
}

TEST(HtmlReport, ThePolicyAllowsOnlyThePagesOwnStyleAndScript) {
  HtmlReport report("diff");
  const std::string page = PageOf(report);
  const std::string policy = Between(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\">");
  ASSERT_FALSE(policy.empty()) << page;
  // rfind with position 0 can match only at the start, so this asks whether the policy begins with
  // the rule that denies everything not allowed later.
  EXPECT_EQ(policy.rfind("default-src 'none'; ", 0), 0u) << policy;
  // The policy comes before anything it governs.
  EXPECT_LT(page.find("Content-Security-Policy"), page.find("<style>"));

  const std::string style = Between(page, "<style>", "</style>");
  const std::size_t data = page.find("id=\"report-data\">");
  const std::string script = Between(page, "<script>", "</script>", data);
  EXPECT_EQ(style, ReportStyle);
  EXPECT_EQ(script, ReportScript);
  // A browser hashes the exact text between the tags, so the digest is taken from the text cut out
  // of the page; even an added line break would make the browser refuse the style.
  EXPECT_NE(policy.find("style-src 'sha256-" + Sha256Base64(style) + "';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'sha256-" + Sha256Base64(script) + "';"), std::string::npos) << policy;
  EXPECT_EQ(Occurrences(policy, "unsafe"), 0u) << policy;
}

}  // namespace
}  // namespace quillon::tool
