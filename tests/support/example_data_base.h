// The 52-byte example database, byte for byte: one name key (NOTEPAD.EXE of
// 1,234 bytes), one file record (the hash of "abc", package 2, tag 7) and
// the four one-byte package names p, q, r, s. It needs nothing of the
// library, so that the test of the loaded DLL can use it too.
#ifndef QUILLON_TESTS_SUPPORT_EXAMPLE_DATA_BASE_H_
#define QUILLON_TESTS_SUPPORT_EXAMPLE_DATA_BASE_H_

#include <array>
#include <cstdint>

#include "tests/support/bytes.h"

namespace quillon::test {

inline constexpr std::array<std::uint8_t, 52> ExampleDataBaseBytes = {
    'K',  'F',  'I',  'X',                                                // magic
    1,    0,    0,    0,    1,    0,    0,    0,    4,    0,    0,    0,  // keys, records, packages
    0xCB, 0x9D, 0xDA, 0x97, 0x0F,                                         // NOTEPAD.EXE, 1234
    0x8F, 0xA3, 0xB6, 0xA1, 0x69, 0x57, 0x06, 0x6C, 0x02, 0x00, 0x07,     // "abc", package 2, tag 7
    0x30, 0,    0,    0,    0x31, 0,    0,    0,    0x32, 0,    0,    0,  // name offsets
    0x33, 0,    0,    0,                                                  //
    0x70, 0x71, 0x72, 0x73};                                              // stored names

inline Bytes ExampleDataBase() { return Bytes(ExampleDataBaseBytes.begin(), ExampleDataBaseBytes.end()); }

}  // namespace quillon::test

#endif  // QUILLON_TESTS_SUPPORT_EXAMPLE_DATA_BASE_H_
