// Checks a database file against every limit of its format and explains
// each violation. Works on arbitrary bytes: nothing is trusted, nothing is
// read outside them.
#ifndef QUILLON_TOOL_CORE_DATA_BASE_VERIFIER_H_
#define QUILLON_TOOL_CORE_DATA_BASE_VERIFIER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tool/core/data_base_contents.h"
#include "tool/core/data_base_entries.h"

namespace quillon::tool {

// Out-of-order entries and similar repeated faults are reported one by one
// up to this many per kind, then summed up in one more finding.
constexpr std::size_t MaxFindingsPerKind = 10;

// Every violation found, in file order within each check; empty when the
// file is a valid database. The image needs to hold only the first
// CheckedSize() bytes of the file.
std::vector<Finding> VerifyDataBase(const DataBaseContents& image);
// The same for a file held whole.
std::vector<Finding> VerifyDataBase(std::span<const std::uint8_t> bytes);
// What the format allows but a lookup may not expect: file records with the
// same content hash, of which a lookup returns whichever its search reaches
// first. Listed one by one up to MaxFindingsPerKind, then counted. Only the
// records that the image holds are looked at.
std::vector<Finding> DuplicateHashWarnings(const DataBaseContents& image);

// Only the faults of the header and of where the areas lie, found from the
// header and the file's size: those that keep the library from opening it,
// and the few others of the same kind.
std::vector<Finding> VerifyLayout(const DataBaseContents& image);

// The tool's one rule for which files it uses as databases: only those
// whose header and areas VerifyLayout finds sound, checked before anything
// else of the file is read. A file the library would open with a name area
// of 1 to 3 bytes is refused too: its last package's name cannot be read.
// The first finding is the reason a file is refused; nothing when it is not.
std::optional<Finding> UnusableLayout(const DataBaseContents& image);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_DATA_BASE_VERIFIER_H_
