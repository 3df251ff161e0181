// SHA-256 through the system's cryptography: OpenSSL's EVP on Linux, the
// Windows CNG (BCrypt) provider on Windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestrova::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Error update(std::string_view data);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  Result<std::string> finishHex();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::platform
