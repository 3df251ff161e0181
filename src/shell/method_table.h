// The desktop shell: the one method table through which both transports (the
// window's script messages and the browser bridge) reach the App, the embedded
// UI files, and the browser mode. Nothing outside src/shell knows how a call
// or an event travels.
//
// The method table maps each bound method name to a call that converts the
// JSON arguments to the method's parameter types, runs the method and turns
// its result into JSON. Its rules:
//   - an unknown name, a wrong argument count or an argument of the wrong JSON
//     type fails the call with a text naming the method and the argument, and
//     the method does not run;
//   - strings must be JSON strings, integers JSON numbers with an integral
//     value in range (5 and 5.0, never 5.5 or "5"), flags JSON booleans, and
//     the bookmarks value any JSON value;
//   - a method whose error result is set fails the call with the error's
//     text; otherwise the call succeeds with the method's value, null for a
//     method without a value; list results are always arrays ([] when empty);
//   - a call that passes its checks before Startup has finished waits for it
//     (up to the table's ready timeout, then fails with a text), so no method
//     ever sees a component that does not exist yet.
// The table is stateless after construction and may be called from any number
// of threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/json.h"

namespace kestrova {

struct CallOutcome {
  bool ok = false;
  ordered_json result;  // the value when ok (null for a method without one)
  std::string error;    // the failure text when not ok
};

class MethodTable {
 public:
  // How long a call waits for Startup before it fails.
  static constexpr std::chrono::milliseconds kDefaultReadyTimeout{std::chrono::minutes(2)};

  explicit MethodTable(App& app, std::chrono::milliseconds readyTimeout = kDefaultReadyTimeout);

  // Runs one call. `args` must be a JSON array; anything else fails the call.
  // Never throws.
  CallOutcome call(std::string_view method, const json& args) const;

  // The bound method names, sorted.
  std::vector<std::string> names() const;

  // One parameter check and the typed call behind it (built by method_table.cpp).
  struct Entry {
    std::vector<std::string> params;  // parameter names, in argument order
    // Converts the arguments; answers "" and fills `run` on success, else the
    // failure text.
    std::function<std::string(const json& args, std::function<CallOutcome(App&)>* run)> prepare;
  };

 private:
  App& app_;
  std::chrono::milliseconds readyTimeout_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Methods whose answers carry a file's bytes (previews and icons as data
// URLs): a transport sends them as they are, never compressed.
bool answersFileBytes(std::string_view method);

// Bodies above this size, or nested deeper than this, are refused unparsed.
inline constexpr std::size_t kMaxCallBody = 4u << 20;
inline constexpr int kMaxCallDepth = 64;

// The body form shared by both transports: `{"method": NAME, "args": [...]}`
// ("args" may be left out for a call without arguments). Answers the reply
// body, `{"result": VALUE}` or `{"error": TEXT}`, or, for a body that is not
// such an object (or too large or deep), sets `*badRequest` and answers a
// short reason. `fileBytes`,
// when given, tells whether the called method answers file bytes.
std::string handleCallBody(const MethodTable& table, std::string_view body, bool* badRequest,
                           bool* fileBytes = nullptr);

}  // namespace kestrova
