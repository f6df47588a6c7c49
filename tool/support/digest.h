// Digests of whole files, as the field's checksum files carry them: SHA-256,
// SHA-1 and MD5 from the system's cryptographic library (one implementation
// a platform, chosen by the build: digest_openssl.cpp, digest_windows.cpp),
// beside the format's content hash, which the library computes. Also the
// lines of the *sum tools that carry them.
#ifndef QUILLON_TOOL_SUPPORT_DIGEST_H_
#define QUILLON_TOOL_SUPPORT_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::tool {

// What `--digest` names. Crc64 is the format's content hash (which a file
// over 16 KiB may not have); the others are digests of every byte of the
// file, which every readable file has.
enum class DigestAlgorithm : std::uint8_t { Crc64, Sha256, Sha1, Md5 };

// The lower-case name ("sha256"), as --digest takes it and CSV and JSON
// name its column.
std::string_view DigestName(DigestAlgorithm algorithm);
// The name the *sum tools' tagged lines give it ("SHA256").
std::string_view DigestTag(DigestAlgorithm algorithm);
// The length of its value in bytes.
std::size_t DigestLength(DigestAlgorithm algorithm);

// A list as --digest takes it: names separated by commas, each once.
// False, with the reason, for an unknown name, an empty one or a repeat.
bool ParseDigestList(std::string_view text, std::vector<DigestAlgorithm>& algorithms, std::string& error);

// A finished digest: its bytes, as long as the algorithm's value.
struct DigestValue {
  static constexpr std::size_t MaxLength = 32;
  std::array<std::uint8_t, MaxLength> Bytes{};
  std::size_t Length = 0;

  // Lower-case hex, two digits a byte, as the *sum tools print it.
  std::string Hex() const;
};

// One running digest of the system's library, kept for file after file:
// Start, Update as often as the data comes, Finish, and Start again. What
// the system's library sets up for an algorithm is set up once and kept
// while the algorithm stays the same. One object a thread.
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  // Begins a new digest; false, with the reason, when the system's library
  // does not have `algorithm` (and always for Crc64, which is no digest of
  // the whole file).
  bool Start(DigestAlgorithm algorithm, std::string& error);
  // Takes the next `size` bytes; false when the library fails, after which
  // only Start helps.
  bool Update(const void* data, std::size_t size);
  // Ends the digest; `value` is written only on success.
  bool Finish(DigestValue& value);

 private:
  struct State;  // the platform's
  std::unique_ptr<State> Running;
};

// The lines of the *sum tools (sha256sum, sha1sum, md5sum), without their
// line end. A line that ends with a newline escapes a name that holds a
// backslash, a newline or a carriage return as they do: the line starts
// with a backslash, and those three are written \\, \n and \r; every other
// byte is written as it is. A line that ends with NUL (-z) holds the name
// as it is.
//
//   HEX  NAME               (one value)
//   HEX  HEX  NAME          (several, in the order chosen)
//   SHA256 (NAME) = HEX     (tagged, their --tag)
std::string SumLine(const std::vector<std::string>& values, std::string_view name, bool nulEnded);
std::string TaggedSumLine(DigestAlgorithm algorithm, std::string_view value, std::string_view name, bool nulEnded);

// Whether the *sum tools escape `name` in a line that ends with a newline.
bool SumToolsEscape(std::string_view name);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_DIGEST_H_
