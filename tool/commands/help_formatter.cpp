#include "tool/commands/help_formatter.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

namespace quillon::tool {

namespace {

// A word for a value of the parser's type names, for an option without a
// text of its own.
std::string PlaceholderOf(const std::string& typeName) {
  if (typeName.empty()) return "";
  if (typeName == "UINT" || typeName == "INT" || typeName == "NUMBER" || typeName == "POSITIVE" ||
      typeName == "NONNEGATIVE") {
    return "N";
  }
  if (typeName == "FLOAT") return "NUMBER";
  return "VALUE";
}

// The names of a set of options in the order of the alphabet: the set is
// ordered by address, which would change from run to run.
std::string NamesOf(const std::set<CLI::Option*>& options) {
  std::vector<std::string> sorted;
  for (const CLI::Option* option : options) sorted.push_back(option->get_name());
  std::sort(sorted.begin(), sorted.end());
  std::string names;
  for (const std::string& name : sorted) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// One line of the left column: the names and the placeholder, padded to
// the help's column, or alone on its line when it reaches it.
std::string HelpLine(const std::string& left, const std::string& help) {
  std::string line = "  " + left;
  if (help.empty()) return line + "\n";
  if (line.size() + 1 > HelpFormatter::HelpColumn) {
    return line + "\n" + std::string(HelpFormatter::HelpColumn, ' ') +
           WrappedHelp(help, HelpFormatter::HelpColumn, HelpFormatter::HelpColumn);
  }
  line.resize(HelpFormatter::HelpColumn, ' ');
  return line + WrappedHelp(help, HelpFormatter::HelpColumn, HelpFormatter::HelpColumn);
}

}  // namespace

std::string WrappedHelp(const std::string& text, std::size_t first, std::size_t indent) {
  std::string out;
  std::size_t column = first;
  bool lineEmpty = true;
  std::istringstream paragraphs(text);
  std::string paragraph;
  bool firstParagraph = true;
  while (std::getline(paragraphs, paragraph)) {
    if (!firstParagraph) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    firstParagraph = false;
    // Words apart by one space; a run of spaces inside a line is kept
    // (as the two of "HASH  PATH"), one at a line's end is not.
    std::vector<std::string> words;
    std::istringstream pieces(paragraph);
    std::string piece, spaces;
    while (std::getline(pieces, piece, ' ')) {
      if (piece.empty()) {
        spaces += ' ';
        continue;
      }
      words.push_back(words.empty() ? piece : spaces + piece);
      spaces.clear();
    }
    for (std::string& word : words) {
      if (!lineEmpty && column + 1 + word.size() > HelpFormatter::LineWidth) {
        out += "\n" + std::string(indent, ' ');
        column = indent;
        lineEmpty = true;
        word.erase(0, word.find_first_not_of(' '));
      }
      if (!lineEmpty) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      lineEmpty = false;
    }
  }
  return out + "\n";
}

HelpFormatter::HelpFormatter() {
  column_width(HelpColumn);
  label("SUBCOMMAND", "COMMAND");
  label("Positionals", "Arguments");
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
  return HelpLine(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option));
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
  if (!positional) return option->get_name(false, true);
  // As the usage line shows it: PATH... for one that takes many.
  const bool many = option->get_expected_max() >= CLI::detail::expected_max_vector_size;
  return option->get_name(true, false) + (many ? "..." : "");
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  if (option->get_positional()) return "";
  if (!option->get_option_text().empty()) return " " + option->get_option_text();
  if (option->get_type_size() == 0) return "";
  const std::string word = PlaceholderOf(option->get_type_name());
  return word.empty() ? "" : " " + word;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  std::string help = option->get_description();
  const auto add = [&help](const std::string& note) { help += (help.empty() ? "" : "; ") + note; };
  if (option->get_required()) help += help.empty() ? "required" : " (required)";
  if (!option->get_needs().empty()) add("needs " + NamesOf(option->get_needs()));
  if (!option->get_excludes().empty()) add("not with " + NamesOf(option->get_excludes()));
  return help;
}

std::string HelpFormatter::make_option_usage(const CLI::Option* option) const {
  const std::string name = make_option_name(option, true);
  return option->get_required() ? name : "[" + name + "]";
}

std::string HelpFormatter::make_description(const CLI::App* command) const {
  const std::string& description = command->get_description();
  return description.empty() ? "" : WrappedHelp(description, 0, 0);
}

std::string HelpFormatter::make_footer(const CLI::App* command) const {
  const std::string& footer = command->get_footer();
  return footer.empty() ? "" : WrappedHelp(footer, 0, 0);
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
  return HelpLine(command->get_display_name(true), command->get_description());
}

}  // namespace quillon::tool
