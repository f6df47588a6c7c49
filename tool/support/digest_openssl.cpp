// The digests through OpenSSL's libcrypto (its EVP interface), which picks
// the processor's SHA instructions where it has them.
#include <openssl/evp.h>

#include <string>

#include "tool/support/digest.h"
#include "tool/support/loaded_library.h"

namespace quillon::tool {

namespace {

// libcrypto's functions, reached through the library loaded when the
// first digest starts rather than when the tool starts, which most runs
// would pay for nothing; Debian's, found by its soname on the system's
// paths. Loaded once, by whichever thread comes first; the reason where it
// could not be.
struct CryptoCalls {
  decltype(&::EVP_DigestFinal_ex) Final = nullptr;
  decltype(&::EVP_DigestInit_ex2) Init = nullptr;
  decltype(&::EVP_DigestUpdate) Update = nullptr;
  decltype(&::EVP_MD_CTX_free) FreeContext = nullptr;
  decltype(&::EVP_MD_get_size) MethodSize = nullptr;
  decltype(&::EVP_MD_CTX_new) NewContext = nullptr;
  decltype(&::EVP_MD_fetch) FetchMethod = nullptr;
  decltype(&::EVP_MD_free) FreeMethod = nullptr;
};

struct LoadedCrypto {
  CryptoCalls Calls;
  std::string Failure;
};

const LoadedCrypto& LoadCrypto() {
  static const LoadedCrypto loaded = [] {
    LoadedCrypto result;
    LoadedLibrary library;
    std::string reason;
    if (!library.Load(QUILLON_CRYPTO_SONAME, reason)) {
      result.Failure = "cannot load the system's cryptographic library (" QUILLON_CRYPTO_SONAME "): " + reason;
      return result;
    }
    const auto bind = [&](auto& call, const char* name) { library.Bind(call, name); };
    CryptoCalls& calls = result.Calls;
    bind(calls.Final, "EVP_DigestFinal_ex");
    bind(calls.Init, "EVP_DigestInit_ex2");
    bind(calls.Update, "EVP_DigestUpdate");
    bind(calls.FreeContext, "EVP_MD_CTX_free");
    bind(calls.MethodSize, "EVP_MD_get_size");
    bind(calls.NewContext, "EVP_MD_CTX_new");
    bind(calls.FetchMethod, "EVP_MD_fetch");
    bind(calls.FreeMethod, "EVP_MD_free");
    if (!library.MissingFunction().empty()) {
      result.Failure =
          "the system's cryptographic library (" QUILLON_CRYPTO_SONAME ") has no " + library.MissingFunction();
      result.Calls = CryptoCalls{};
    }
    return result;
  }();
  return loaded;
}

// The calls, once LoadCrypto has succeeded: a state has none to make
// before Start has loaded them.
const CryptoCalls& Crypto() { return LoadCrypto().Calls; }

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
    // Nothing was made without the library.
    if (Context != nullptr) Crypto().FreeContext(Context);
    if (Method != nullptr) Crypto().FreeMethod(Method);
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
  if (const std::string& failure = LoadCrypto().Failure; !failure.empty()) {
    error = failure;
    return false;
  }
  if (state.Method == nullptr || state.Fetched != algorithm) {
    if (state.Method != nullptr) Crypto().FreeMethod(state.Method);
    state.Method = Crypto().FetchMethod(nullptr, name, nullptr);
    if (state.Method == nullptr) {
      error = "the system's cryptographic library has no " + std::string(DigestName(algorithm));
      return false;
    }
    state.Fetched = algorithm;
  }
  if (state.Context == nullptr) state.Context = Crypto().NewContext();
  if (state.Context == nullptr || Crypto().Init(state.Context, state.Method, nullptr) != 1) {
    error = "the system's cryptographic library cannot start " + std::string(DigestName(algorithm));
    return false;
  }
  state.Started = true;
  return true;
}

bool Digest::Update(const void* data, std::size_t size) {
  State& state = *Running;
  if (!state.Started) return false;
  if (size != 0 && Crypto().Update(state.Context, data, size) != 1) state.Started = false;
  return state.Started;
}

bool Digest::Finish(DigestValue& value) {
  State& state = *Running;
  if (!state.Started) return false;
  state.Started = false;
  DigestValue finished;
  unsigned int length = 0;
  if (Crypto().MethodSize(state.Method) > static_cast<int>(DigestValue::MaxLength) ||
      Crypto().Final(state.Context, finished.Bytes.data(), &length) != 1) {
    return false;
  }
  finished.Length = length;
  value = finished;
  return true;
}

}  // namespace quillon::tool
