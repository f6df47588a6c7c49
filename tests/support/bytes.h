// The byte strings that fixtures are made of.
#ifndef QUILLON_TESTS_SUPPORT_BYTES_H_
#define QUILLON_TESTS_SUPPORT_BYTES_H_

#include <cstdint>
#include <vector>

namespace quillon::test {

using Bytes = std::vector<std::uint8_t>;

}  // namespace quillon::test

#endif  // QUILLON_TESTS_SUPPORT_BYTES_H_
