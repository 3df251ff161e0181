/*
 * Computes a SHA-256 digest through Windows CNG, fed in pieces and returned as 64 lower-case hex
 * digits. The constructor acquires the handles and, unable to return an error, records the outcome
 * in a flag that update and finishHex test first; a successful finishHex ends the object's use.
 */
#include "platform/win32/win.h"

#include <bcrypt.h>

#include "platform/sha256.h"

namespace kestrova::platform {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ready = false;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ready = BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
                 BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

Sha256::~Sha256() = default;

Error Sha256::update(std::string_view data) {
  if (!impl_->ready) return Error::make("SHA-256 is not available");
  while (!data.empty()) {
    // CNG takes a 32-bit length, so larger input goes in slices of at most 1 GiB: 2.5 GiB makes
    // three calls.
    ULONG n = static_cast<ULONG>(data.size() > 0x40000000 ? 0x40000000 : data.size());
    if (BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0) < 0)
      return Error::make("SHA-256 failed");
    data.remove_prefix(n);
  }
  return {};
}

Result<std::string> Sha256::finishHex() {
  if (!impl_->ready) return Error::make("SHA-256 is not available");
  // Cleared before the finish, so that even after a failed one later calls answer an error.
  impl_->ready = false;
  unsigned char digest[32];
  if (BCryptFinishHash(impl_->hash, digest, sizeof digest, 0) < 0) return Error::make("SHA-256 failed");
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : digest) {
    s.push_back(k[b >> 4]);
    s.push_back(k[b & 0xF]);
  }
  return s;
}

}  // namespace kestrova::platform
