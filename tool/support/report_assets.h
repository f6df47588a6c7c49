// The report page's script and style, tool/support/report/report.js and
// report.css, which the build turns into these strings (report_assets.cpp.in).
#ifndef QUILLON_TOOL_SUPPORT_REPORT_ASSETS_H_
#define QUILLON_TOOL_SUPPORT_REPORT_ASSETS_H_

#include <string_view>

namespace quillon::tool {

extern const std::string_view ReportScript;
extern const std::string_view ReportStyle;

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_REPORT_ASSETS_H_
