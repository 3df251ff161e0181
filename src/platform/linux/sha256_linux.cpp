/*
 * Computes a SHA-256 digest piece by piece through OpenSSL's EVP interface. The constructor
 * returns no error, so a failed setup leaves ready false and surfaces at the next call. Any number
 * of updates may precede finishHex.
 */
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace kestrova::platform {

struct Sha256::Impl {
  EVP_MD_CTX* md = nullptr;
  bool ready = false;
  ~Impl() {
    if (md) EVP_MD_CTX_free(md);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->md = EVP_MD_CTX_new();
  impl_->ready = impl_->md && EVP_DigestInit_ex(impl_->md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

Error Sha256::update(std::string_view data) {
  if (!impl_->ready) return Error::make("SHA-256 is not available");
  if (EVP_DigestUpdate(impl_->md, data.data(), data.size()) != 1) return Error::make("SHA-256 failed");
  return {};
}

Result<std::string> Sha256::finishHex() {
  if (!impl_->ready) return Error::make("SHA-256 is not available");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // Cleared before finalizing, so later calls get an error even if this one fails.
  impl_->ready = false;
  if (EVP_DigestFinal_ex(impl_->md, digest, &len) != 1) return Error::make("SHA-256 failed");
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first: byte 0xAF becomes "af".
    s.push_back(k[digest[i] >> 4]);
    s.push_back(k[digest[i] & 0xF]);
  }
  return s;
}

}  // namespace kestrova::platform
