// Errors are values in this backend. An `Error` is either empty (no error) or
// carries a message; `Result<T>` pairs a value with such an error, the way every
// store, search and file operation answers its caller. Nothing throws across
// subsystem boundaries: a library's exceptions are caught where it is called.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestrova {

class Error {
 public:
  Error() = default;
  static Error make(std::string message) { return Error(std::move(message)); }

  explicit operator bool() const { return msg_.has_value(); }
  bool ok() const { return !msg_.has_value(); }
  // The message, or "<nil>" for no error (the way log lines print an outcome).
  std::string str() const { return msg_ ? *msg_ : std::string("<nil>"); }
  const std::string& message() const {
    static const std::string empty;
    return msg_ ? *msg_ : empty;
  }
  bool operator==(const Error& o) const { return msg_ == o.msg_; }

 private:
  explicit Error(std::string m) : msg_(std::move(m)) {}
  std::optional<std::string> msg_;
};

template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return err.ok(); }
};

}  // namespace kestrova
