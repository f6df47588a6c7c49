/*
 * Converts between UTF-8 and UTF-16, passing output through small appending callbacks. Text
 * conversions replace malformed input and always succeed; the conversion back to a name can fail
 * instead.
 */
#include "tool/core/text_encoding.h"

#include "fingerprint/name_key.h"

namespace quillon::tool {

namespace {

// The callable refers to `out`, which must outlive it.
auto Appender(std::string& out) {
  return [&out](unsigned char byte) {
    out += static_cast<char>(byte);
    return true;
  };
}

auto Appender(std::u16string& out) {
  return [&out](char16_t unit) { out += unit; };
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint point = DecodeUtf16At(text, i);
    EncodeUtf8(point.Length == 0 ? ReplacementCharacter : point.Code, Appender(out));
    // Length 0 marks malformed input. Stepping one unit then keeps the loop moving and retries
    // right after it.
    i += point.Length == 0 ? 1 : point.Length;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint point = DecodeUtf8At(text, i);
    EncodeUtf16(point.Length == 0 ? ReplacementCharacter : point.Code, Appender(out));
    i += point.Length == 0 ? 1 : point.Length;
  }
  return out;
}

std::u16string NameToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  NameBytesToUtf16(bytes, Appender(out));
  return out;
}

std::optional<std::string> Utf16ToName(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Whatever was appended before the failure is discarded.
  if (!Utf16ToNameBytes(text, Appender(out))) return std::nullopt;
  return out;
}

std::u16string NameKeyName(const LibraryString& libraryPath) {
  const QuillonChar* name = FileNameOf(libraryPath.c_str());
  // `name` points into `libraryPath`; the tail is copied, then converted unit by unit.
  const LibraryString tail(name);
  return std::u16string(tail.begin(), tail.end());
}

}  // namespace quillon::tool
