// The digests through OpenSSL's libcrypto (its EVP interface), which picks
// the processor's SHA instructions where it has them.
#include <openssl/evp.h>

#include "tool/support/digest.h"

namespace quillon::tool {

namespace {

// The name libcrypto fetches the algorithm by; nullptr for none.
const char* LibraryName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Sha256: return "SHA256";
    case DigestAlgorithm::Sha1: return "SHA1";
    case DigestAlgorithm::Md5: return "MD5";
    case DigestAlgorithm::Crc64: break;
  }
  return nullptr;
}

}  // namespace

struct Digest::State {
  State() = default;
  ~State() {
    EVP_MD_CTX_free(Context);
    EVP_MD_free(Method);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Fetched once and kept for the algorithm: a fetch looks it up among
  // libcrypto's providers, which each new file need not repeat.
  EVP_MD* Method = nullptr;
  DigestAlgorithm Fetched = DigestAlgorithm::Crc64;
  EVP_MD_CTX* Context = nullptr;
  bool Started = false;
};

Digest::Digest() : Running(std::make_unique<State>()) {}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

bool Digest::Start(DigestAlgorithm algorithm, std::string& error) {
  State& state = *Running;
  state.Started = false;
  const char* name = LibraryName(algorithm);
  if (name == nullptr) {
    error = std::string(DigestName(algorithm)) + " is not a digest of the whole file";
    return false;
  }
  if (state.Method == nullptr || state.Fetched != algorithm) {
    EVP_MD_free(state.Method);
    state.Method = EVP_MD_fetch(nullptr, name, nullptr);
    if (state.Method == nullptr) {
      error = "the system's cryptographic library has no " + std::string(DigestName(algorithm));
      return false;
    }
    state.Fetched = algorithm;
  }
  if (state.Context == nullptr) state.Context = EVP_MD_CTX_new();
  if (state.Context == nullptr || EVP_DigestInit_ex2(state.Context, state.Method, nullptr) != 1) {
    error = "the system's cryptographic library cannot start " + std::string(DigestName(algorithm));
    return false;
  }
  state.Started = true;
  return true;
}

bool Digest::Update(const void* data, std::size_t size) {
  State& state = *Running;
  if (!state.Started) return false;
  if (size != 0 && EVP_DigestUpdate(state.Context, data, size) != 1) state.Started = false;
  return state.Started;
}

bool Digest::Finish(DigestValue& value) {
  State& state = *Running;
  if (!state.Started) return false;
  state.Started = false;
  DigestValue finished;
  unsigned int length = 0;
  if (EVP_MD_CTX_get_size(state.Context) > static_cast<int>(DigestValue::MaxLength) ||
      EVP_DigestFinal_ex(state.Context, finished.Bytes.data(), &length) != 1) {
    return false;
  }
  finished.Length = length;
  value = finished;
  return true;
}

}  // namespace quillon::tool
