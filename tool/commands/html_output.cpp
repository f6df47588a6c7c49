/*
 * Adds --html to a command and carries its page from the option's text to the written file. Check
 * must run before Write, on the same object: it resolves the Target that Write later fills.
 */
#include "tool/commands/html_output.h"

#include "tool/commands/command_line.h"
#include "tool/core/text_format.h"
#include "tool/support/platform.h"

namespace quillon::tool {

void HtmlOutput::AddTo(CLI::App& command) {
  command.add_option("--html", File, "Also write the report as one self-contained HTML page to FILE")
      ->option_text("FILE")
      ->allow_extra_args(false);
}

bool HtmlOutput::Check(const std::string& command, const std::vector<std::string>& inputs) {
  // Without --html nothing is resolved, and the command goes on as usual.
  if (!Wanted()) return true;
  const std::string shown = ShownName(File);
  if (File == "-") {
    Complain(command + ": --html takes a file name, not - (the report goes to standard output already)");
    return false;
  }
  std::string error;
  // Comes before the loop, whose comparisons with the inputs are made through the resolved Target.
  if (!Target.Resolve(PathFromUtf8(File), OutputTarget::Replacing::AnyFile, error)) {
    Complain(command + ": cannot write " + shown + ": " + error);
    return false;
  }
  for (const std::string& input : inputs) {
    if (input == "-") continue;
    if (!Target.CheckNotInput(PathFromUtf8(input), ShownName(input), error)) {
      Complain(command + ": cannot write " + shown + ": " + error);
      return false;
    }
  }
  return true;
}

bool HtmlOutput::Write(const std::string& command, HtmlReport& report) const {
  if (!Wanted()) return true;
  // Adjacent literals are joined here, so QUILLON_VERSION must itself be a string literal.
  report.Set("tool", "quillon " QUILLON_VERSION);
  std::string error;
  if (!Target.Write([&](DataBaseOutput output, std::string& failure) { return report.WriteTo(output, failure); },
                    error)) {
    Complain(command + ": cannot write " + ShownName(File) + ": " + error);
    return false;
  }
  return true;
}

}  // namespace quillon::tool
