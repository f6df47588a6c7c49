// UTF-8 and UTF-16, one code point at a time, and the mapping between a
// POSIX name's bytes and the UTF-16 the library takes. Allocation-free, so
// that the library's path conversion and the tool's text share it.
//
// A POSIX name is bytes, usually but not always UTF-8. Valid UTF-8 becomes
// its UTF-16; every byte that is not part of a valid sequence (0x80 to 0xFF)
// becomes the lone low surrogate U+DC80 + (byte - 0x80), and such a
// surrogate becomes that byte again on the way back. Valid UTF-16 never
// holds a lone surrogate, so no name that converted before changes, and a
// name's name key (the low byte of each unit) equals that of the same bytes
// read as Latin-1.
#ifndef QUILLON_IO_UNICODE_H_
#define QUILLON_IO_UNICODE_H_

#include <cstddef>
#include <string_view>

namespace quillon {

// A decoded code point and the code units it took; Length 0 when the units
// at that place are no valid sequence.
struct CodePoint {
  char32_t Code = 0;
  std::size_t Length = 0;
};

constexpr char32_t HighSurrogateFirst = 0xD800;
constexpr char32_t LowSurrogateFirst = 0xDC00;
constexpr char32_t SurrogateLast = 0xDFFF;
constexpr char32_t LastCodePoint = 0x10FFFF;
constexpr char32_t FirstSupplementary = 0x10000;
constexpr char32_t ReplacementCharacter = 0xFFFD;
// The lone surrogates that stand for the bytes 0x80 to 0xFF of a name.
constexpr char32_t EscapedByteFirst = 0xDC80;
constexpr char32_t EscapedByteLast = 0xDCFF;

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= HighSurrogateFirst && unit < LowSurrogateFirst; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= LowSurrogateFirst && unit <= SurrogateLast; }

// The UTF-8 sequence that starts at text[i], for i < text.size(). Overlong
// forms, encoded surrogates, code points past U+10FFFF and cut sequences are
// invalid.
constexpr CodePoint DecodeUtf8At(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || text.size() - i < length) return {};
  char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    code = (code << 6) | (next & 0x3Fu);
  }
  constexpr char32_t Shortest[] = {0, 0, 0x80, 0x800, FirstSupplementary};
  if (code < Shortest[length] || code > LastCodePoint || (code >= HighSurrogateFirst && code <= SurrogateLast)) {
    return {};
  }
  return {code, length};
}

// The code point at text[i], for i < text.size(): a surrogate pair takes two
// units; a lone surrogate is invalid.
template <typename Unit>
constexpr CodePoint DecodeUtf16At(std::basic_string_view<Unit> text, std::size_t i) {
  const char32_t unit = static_cast<char16_t>(text[i]);
  if (IsHighSurrogate(unit) && i + 1 < text.size()) {
    const char32_t low = static_cast<char16_t>(text[i + 1]);
    if (IsLowSurrogate(low))
      return {FirstSupplementary + ((unit - HighSurrogateFirst) << 10) + (low - LowSurrogateFirst), 2};
  }
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return {};
  return {unit, 1};
}

// Hands the UTF-8 bytes of `code` (a code point, not a surrogate) to
// `put(unsigned char) -> bool`; false as soon as put refuses one.
template <typename Put>
constexpr bool EncodeUtf8(char32_t code, Put&& put) {
  if (code < 0x80) return put(static_cast<unsigned char>(code));
  if (code < 0x800)
    return put(static_cast<unsigned char>(0xC0 | (code >> 6))) && put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
  if (code < FirstSupplementary) {
    return put(static_cast<unsigned char>(0xE0 | (code >> 12))) &&
           put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F))) &&
           put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
  }
  return put(static_cast<unsigned char>(0xF0 | (code >> 18))) &&
         put(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F))) &&
         put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F))) &&
         put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
}

// Hands the UTF-16 units of `code` (up to U+10FFFF) to `put(char16_t)`.
template <typename Put>
constexpr void EncodeUtf16(char32_t code, Put&& put) {
  if (code < FirstSupplementary) {
    put(static_cast<char16_t>(code));
    return;
  }
  put(static_cast<char16_t>(HighSurrogateFirst + ((code - FirstSupplementary) >> 10)));
  put(static_cast<char16_t>(LowSurrogateFirst + ((code - FirstSupplementary) & 0x3FF)));
}

// A name's bytes as UTF-16 units, through `put(char16_t)`: valid UTF-8 as
// itself, any other byte as its escaping surrogate. Every byte string has
// one, so this cannot fail.
template <typename Put>
constexpr void NameBytesToUtf16(std::string_view bytes, Put&& put) {
  for (std::size_t i = 0; i < bytes.size();) {
    const CodePoint point = DecodeUtf8At(bytes, i);
    if (point.Length == 0) {
      // Bytes below 0x80 are always valid UTF-8 on their own.
      put(static_cast<char16_t>(EscapedByteFirst + (static_cast<unsigned char>(bytes[i]) - 0x80)));
      ++i;
      continue;
    }
    EncodeUtf16(point.Code, put);
    i += point.Length;
  }
}

// UTF-16 back to a name's bytes, through `put(unsigned char) -> bool`: valid
// UTF-16 as UTF-8, a lone U+DC80..U+DCFF as its byte. False on any other
// lone surrogate, or as soon as put refuses a byte.
template <typename Unit, typename Put>
constexpr bool Utf16ToNameBytes(std::basic_string_view<Unit> text, Put&& put) {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint point = DecodeUtf16At(text, i);
    if (point.Length == 0) {
      const char32_t unit = static_cast<char16_t>(text[i]);
      if (unit < EscapedByteFirst || unit > EscapedByteLast) return false;
      if (!put(static_cast<unsigned char>(0x80 + (unit - EscapedByteFirst)))) return false;
      ++i;
      continue;
    }
    if (!EncodeUtf8(point.Code, put)) return false;
    i += point.Length;
  }
  return true;
}

}  // namespace quillon

#endif  // QUILLON_IO_UNICODE_H_
