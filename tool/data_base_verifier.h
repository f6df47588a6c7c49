// Checks a database file against every limit of its format and explains
// each violation. Works on arbitrary bytes: nothing is trusted, nothing is
// read outside them.
#ifndef QUILLON_TOOL_DATA_BASE_VERIFIER_H_
#define QUILLON_TOOL_DATA_BASE_VERIFIER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon::tool {

struct Finding {
  std::uint64_t Offset;  // where in the file the problem lies
  std::string Message;
};

// Out-of-order entries and similar repeated faults are reported one by one
// up to this many per kind, then summed up in one more finding.
constexpr std::size_t MaxFindingsPerKind = 10;

// Every violation found, in file order within each check; empty when the
// file is a valid database.
std::vector<Finding> VerifyDataBase(std::span<const std::uint8_t> bytes);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_DATA_BASE_VERIFIER_H_
