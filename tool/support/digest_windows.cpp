// The digests through the system's CNG (bcrypt), so that the Windows tool
// needs nothing beside it.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "tool/support/digest.h"

namespace quillon::tool {

namespace {

// CNG's name of the algorithm; nullptr for none.
LPCWSTR ProviderName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Sha256: return BCRYPT_SHA256_ALGORITHM;
    case DigestAlgorithm::Sha1: return BCRYPT_SHA1_ALGORITHM;
    case DigestAlgorithm::Md5: return BCRYPT_MD5_ALGORITHM;
    case DigestAlgorithm::Crc64: break;
  }
  return nullptr;
}

}  // namespace

struct Digest::State {
  State() = default;
  ~State() {
    DropHash();
    if (Provider != nullptr) BCryptCloseAlgorithmProvider(Provider, 0);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void DropHash() {
    if (Hash != nullptr) BCryptDestroyHash(Hash);
    Hash = nullptr;
  }

  // Opened once and kept for the algorithm: opening a provider costs far
  // more than a hash object, which each file has of its own.
  BCRYPT_ALG_HANDLE Provider = nullptr;
  DigestAlgorithm Opened = DigestAlgorithm::Crc64;
  BCRYPT_HASH_HANDLE Hash = nullptr;  // the running digest; nullptr when none runs
};

Digest::Digest() : Running(std::make_unique<State>()) {}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

bool Digest::Start(DigestAlgorithm algorithm, std::string& error) {
  State& state = *Running;
  state.DropHash();
  const LPCWSTR name = ProviderName(algorithm);
  if (name == nullptr) {
    error = std::string(DigestName(algorithm)) + " is not a digest of the whole file";
    return false;
  }
  if (state.Provider == nullptr || state.Opened != algorithm) {
    if (state.Provider != nullptr) BCryptCloseAlgorithmProvider(state.Provider, 0);
    state.Provider = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state.Provider, name, nullptr, 0))) {
      state.Provider = nullptr;
      error = "the system's cryptographic library has no " + std::string(DigestName(algorithm));
      return false;
    }
    state.Opened = algorithm;
  }
  // CNG keeps the hash object's memory itself when given none.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(state.Provider, &state.Hash, nullptr, 0, nullptr, 0, 0))) {
    state.Hash = nullptr;
    error = "the system's cryptographic library cannot start " + std::string(DigestName(algorithm));
    return false;
  }
  return true;
}

bool Digest::Update(const void* data, std::size_t size) {
  State& state = *Running;
  if (state.Hash == nullptr) return false;
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));  // CNG only reads it
  while (size != 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 0x40000000u));
    if (!BCRYPT_SUCCESS(BCryptHashData(state.Hash, bytes, piece, 0))) {
      state.DropHash();
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Digest::Finish(DigestValue& value) {
  State& state = *Running;
  if (state.Hash == nullptr) return false;
  DigestValue finished;
  finished.Length = DigestLength(state.Opened);
  const bool done =
      BCRYPT_SUCCESS(BCryptFinishHash(state.Hash, finished.Bytes.data(), static_cast<ULONG>(finished.Length), 0));
  state.DropHash();
  if (!done) return false;
  value = finished;
  return true;
}

}  // namespace quillon::tool
