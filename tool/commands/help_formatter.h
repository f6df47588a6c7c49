// How --help lays out a command: each option's names and a word for its
// value in the left column, and in the right one its help, wrapped to the
// line, with what it needs or excludes said in words after it.
#ifndef QUILLON_TOOL_COMMANDS_HELP_FORMATTER_H_
#define QUILLON_TOOL_COMMANDS_HELP_FORMATTER_H_

#include <cstddef>
#include <string>

#include <CLI/CLI.hpp>

namespace quillon::tool {

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();

  // The lines of help end before this column.
  static constexpr std::size_t LineWidth = 80;
  // Where the help of an option starts; names that reach it put the help on
  // the next line.
  static constexpr std::size_t HelpColumn = 28;

  std::string make_option(const CLI::Option* option, bool positional) const override;
  std::string make_option_name(const CLI::Option* option, bool positional) const override;
  // The value's placeholder only: the option's own text, else a word for
  // its type (never the parser's TEXT or UINT).
  std::string make_option_opts(const CLI::Option* option) const override;
  // The help, then "(required)", what the option needs and what it
  // excludes, in words.
  std::string make_option_desc(const CLI::Option* option) const override;
  // A positional in the usage line: PATH..., in brackets when optional.
  std::string make_option_usage(const CLI::Option* option) const override;
  // The texts above and below the options, wrapped as their help is.
  std::string make_description(const CLI::App* command) const override;
  std::string make_footer(const CLI::App* command) const override;
  std::string make_subcommand(const CLI::App* command) const override;
};

// `text` in lines that fit between `indent` and HelpFormatter::LineWidth,
// broken at spaces (a word too long for a line has one of its own); the
// first line starts at `first`, the column the caller has reached. Each
// line ends with a newline; the lines after the first are indented.
std::string WrappedHelp(const std::string& text, std::size_t first, std::size_t indent);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_COMMANDS_HELP_FORMATTER_H_
