// --html FILE: a command's report as a page (HtmlReport), written beside
// its usual output through the rule of every file a command writes
// (OutputTarget).
#ifndef QUILLON_TOOL_COMMANDS_HTML_OUTPUT_H_
#define QUILLON_TOOL_COMMANDS_HTML_OUTPUT_H_

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool/support/html_report.h"
#include "tool/support/output_target.h"

namespace quillon::tool {

class HtmlOutput {
 public:
  void AddTo(CLI::App& command);

  bool Wanted() const { return !File.empty(); }

  // Before the command reads anything: false, with the complaint made,
  // when the page's file cannot be written or is one of `inputs` (the
  // names as the command line gave them; "-" is standard input).
  bool Check(const std::string& command, const std::vector<std::string>& inputs);

  // The page of `report`, whole or not at all; false, with the complaint
  // made, when it cannot be written.
  bool Write(const std::string& command, HtmlReport& report) const;

 private:
  std::string File;
  OutputTarget Target;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_COMMANDS_HTML_OUTPUT_H_
