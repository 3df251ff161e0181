// Errors are values in this backend. An `Error` is either empty (no error) or
// carries a message; `Result<T>` pairs a value with such an error, the way every
// store, search and file operation answers its caller. Nothing throws across
// subsystem boundaries: a library's exceptions are caught where it is called.
//
// An error also has a kind, for the few outcomes a caller acts on instead of
// passing them along: work stopped through its context (`isCanceled`), a path
// that does not exist (`isNotFound`), one the system does not let us use
// (`isPermissionDenied`), a destination that is already taken
// (`isAlreadyExists`: a file action refused to replace it) and a system limit
// that has been reached (`isLimitReached`, such as the number of folders that
// can be watched). Callers ask the kind, never compare message texts; the
// message stays what the user and the log see.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace kestrova {

class Error {
 public:
  enum class Kind { Other, Canceled, NotFound, PermissionDenied, AlreadyExists, LimitReached };

  Error() = default;
  static Error make(std::string message) { return Error(Kind::Other, std::move(message)); }
  static Error make(Kind kind, std::string message) { return Error(kind, std::move(message)); }
  // The error of work stopped through its context. Its text, "context
  // canceled", is what callers log and the UI shows.
  static Error canceled() { return Error(Kind::Canceled, "context canceled"); }

  explicit operator bool() const { return msg_.has_value(); }
  bool ok() const { return !msg_.has_value(); }
  Kind kind() const { return kind_; }
  bool isCanceled() const { return msg_ && kind_ == Kind::Canceled; }
  bool isNotFound() const { return msg_ && kind_ == Kind::NotFound; }
  bool isPermissionDenied() const { return msg_ && kind_ == Kind::PermissionDenied; }
  bool isAlreadyExists() const { return msg_ && kind_ == Kind::AlreadyExists; }
  bool isLimitReached() const { return msg_ && kind_ == Kind::LimitReached; }

  // The message, or "<nil>" for no error (the way log lines print an outcome).
  std::string str() const { return msg_ ? *msg_ : std::string("<nil>"); }
  const std::string& message() const {
    static const std::string empty;
    return msg_ ? *msg_ : empty;
  }
  // The same error with `prefix` put before its message; the kind stays.
  Error wrap(const std::string& prefix) const {
    return msg_ ? Error(kind_, prefix + *msg_) : Error();
  }
  bool operator==(const Error& o) const { return kind_ == o.kind_ && msg_ == o.msg_; }

 private:
  Error(Kind kind, std::string m) : kind_(kind), msg_(std::move(m)) {}
  Kind kind_ = Kind::Other;
  std::optional<std::string> msg_;
};

// The C library's text for an errno value ("No such file or directory").
inline std::string errnoText(int err) { return std::strerror(err); }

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
