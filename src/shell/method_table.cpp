/*
 * Turns a method name and a JSON array of arguments into a call on App, and the result back into
 * JSON. The constructor binds each method through bindMethod, which works out the argument
 * conversions from the method's own signature. handleCallBody checks and parses the request text,
 * then MethodTable::call checks the argument count, converts the arguments, waits for start-up if
 * needed and runs the method. Failures, exceptions included, come back as text in a CallOutcome.
 */
#include "shell/method_table.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace kestrova {
namespace {

// ---- JSON argument -> parameter type -------------------------------------

const char* jsonKind(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a bool";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a number with a fraction";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    default: return "an unsupported value";
  }
}

// Left undefined on purpose: binding a method whose parameter type has no specialisation below
// fails to compile. A new parameter type needs kName for error texts and a convert that returns
// false on a mismatch.
template <class T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static constexpr const char* kName = "a string";
  static bool convert(const json& j, std::string* out) {
    if (!j.is_string()) return false;
    *out = j.get_ref<const std::string&>();
    return true;
  }
};

template <>
struct ArgType<int> {
  static constexpr const char* kName = "an integer";
  static bool convert(const json& j, int* out) {
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and one
    // above the int64 range would turn negative if read as signed.
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(hi)) return false;
      *out = static_cast<int>(v);
      return true;
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if (v < lo || v > hi) return false;
      *out = static_cast<int>(v);
      return true;
    }
    if (j.is_number_float()) {
      // A page that computes a count may hand over 20.0; a fraction is a fault.
      double d = j.get<double>();
      // 20.0 becomes 20, while 20.5 and 3e9 are refused. The range must be checked before the
      // cast, since casting a double that does not fit an int is undefined.
      if (!std::isfinite(d) || std::floor(d) != d || d < lo || d > hi) return false;
      *out = static_cast<int>(d);
      return true;
    }
    return false;
  }
};

template <>
struct ArgType<bool> {
  static constexpr const char* kName = "a bool";
  static bool convert(const json& j, bool* out) {
    // No coercion: 0, 1 and "true" are refused.
    if (!j.is_boolean()) return false;
    *out = j.get<bool>();
    return true;
  }
};

template <>
struct ArgType<json> {
  static constexpr const char* kName = "any JSON value";
  static bool convert(const json& j, json* out) {
    *out = j;
    return true;
  }
};

// Converts one argument and returns an empty string on success, otherwise the whole error text.
// Positions count from 1 in the text: null for a string parameter "to" at index 1 gives "argument
// 2 (to) must be a string, got null".
template <class T>
std::string convertOne(std::string_view method, std::size_t index, const std::string& param, const json& arg,
                       T* out) {
  if (ArgType<T>::convert(arg, out)) return {};
  std::string got = jsonKind(arg);
  if constexpr (std::is_same_v<T, int>) {
    // jsonKind would say "an integer" for 3000000000, which would read as "must be an integer, got
    // an integer".
    if (arg.is_number()) got = "a number that is not an integer in range";
  }
  return std::string(method) + ": argument " + std::to_string(index + 1) + " (" + param + ") must be " +
         ArgType<T>::kName + ", got " + got;
}

// Converts the arguments from left to right and stops at the first error, which is the one
// reported. args[I] and params[I] are not bounds-checked here: call has already compared the
// argument count with the number of names, so the names given for a method must be as many as its
// parameters.
template <class Tuple, std::size_t... I>
std::string convertAll([[maybe_unused]] std::string_view method, [[maybe_unused]] const json& args,
                       [[maybe_unused]] const std::vector<std::string>& params, [[maybe_unused]] Tuple* values,
                       std::index_sequence<I...>) {
  std::string err;
  ((err.empty() ? (void)(err = convertOne(method, I, params[I], args[I], &std::get<I>(*values))) : void()), ...);
  return err;
}

// ---- method result -> JSON -----------------------------------------------

ordered_json value(const std::string& s) { return s; }
// Scalars for methods that answer them; not every build binds one.
[[maybe_unused]] ordered_json value(bool b) { return b; }
[[maybe_unused]] ordered_json value(int i) { return i; }
ordered_json value(const json& j) { return ordered_json(j); }
// Takes part only for types that have a toJson function; a result type with neither that nor an
// overload here does not compile.
template <class T>
auto value(const T& v) -> decltype(toJson(v)) {
  return toJson(v);
}
// Elements go through value again, so lists of any supported type work. An empty list becomes []
// and not null.
template <class T>
ordered_json value(const std::vector<T>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& item : list) out.push_back(value(item));
  return out;
}

CallOutcome succeed(ordered_json v) { return CallOutcome{true, std::move(v), {}}; }
CallOutcome fail(std::string text) { return CallOutcome{false, nullptr, std::move(text)}; }

// An Error is true when it holds a failure. A method that returns only an Error therefore answers
// null on success.
CallOutcome outcome(const Error& e) { return e ? fail(e.message()) : succeed(nullptr); }
template <class T>
CallOutcome outcome(const Result<T>& r) {
  return r.err ? fail(r.err.message()) : succeed(value(r.value));
}
template <class T>
CallOutcome outcome(const T& v) {
  return succeed(value(v));
}

// ---- one bound method ----------------------------------------------------

template <class R, class... A>
MethodTable::Entry bindMethod(std::string name, R (App::*method)(A...), std::vector<std::string> params) {
  MethodTable::Entry entry;
  // A copy, since params itself is moved into the lambda below. The table keeps the names for the
  // count check and its error text.
  entry.params = params;
  entry.prepare = [name = std::move(name), method, params = std::move(params)](
                      const json& args, std::function<CallOutcome(App&)>* run) -> std::string {
    using Values = std::tuple<std::decay_t<A>...>;
    // Parameter types are decayed, so a const std::string& parameter is stored as a string of its
    // own and run does not depend on the JSON after prepare returns.
    Values values;
    std::string err = convertAll(name, args, params, &values, std::index_sequence_for<A...>{});
    if (!err.empty()) return err;
    *run = [method, values = std::move(values)](App& app) mutable -> CallOutcome {
      // A void result cannot be passed to outcome, so such methods answer null.
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... v) { (app.*method)(v...); }, values);
        return succeed(nullptr);
      } else {
        return outcome(std::apply([&](auto&... v) { return (app.*method)(v...); }, values));
      }
    };
    return {};
  };
  return entry;
}

std::string countText(std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

MethodTable::MethodTable(App& app, std::chrono::milliseconds readyTimeout) : app_(app), readyTimeout_(readyTimeout) {
  // The names in params are positional: they must follow the order of the method's parameters,
  // because error texts pair them with arguments by index alone.
  auto add = [this](const char* name, auto method, std::vector<std::string> params) {
    entries_.emplace(name, bindMethod(name, method, std::move(params)));
  };
  // Search front door and cache status.
  add("SearchFiles", &App::SearchFiles, {"root", "query", "keyword", "searchContent"});
  add("StopSearch", &App::StopSearch, {});
  add("GetCacheStatus", &App::GetCacheStatus, {});
  add("ForceRescan", &App::ForceRescan, {});
  add("ClearCache", &App::ClearCache, {"root"});
  // File operations and preview.
  add("DeleteFile", &App::DeleteFile, {"path"});
  add("RenameFile", &App::RenameFile, {"from", "to"});
  add("CopyFile", &App::CopyFile, {"from", "to"});
  add("MoveFile", &App::MoveFile, {"from", "to"});
  add("RenameFileWith", &App::RenameFileWith, {"from", "to", "onConflict"});
  add("CopyFileWith", &App::CopyFileWith, {"from", "to", "onConflict"});
  add("MoveFileWith", &App::MoveFileWith, {"from", "to", "onConflict"});
  add("GetFilePreview", &App::GetFilePreview, {"path"});
  // History.
  add("GetRecentFiles", &App::GetRecentFiles, {"limit"});
  add("GetRecentlyOpenedFiles", &App::GetRecentlyOpenedFiles, {"limit"});
  add("TrackFileOpened", &App::TrackFileOpened, {"path"});
  // Bookmarks and browsing.
  add("GetBookmarks", &App::GetBookmarks, {});
  add("SaveBookmarks", &App::SaveBookmarks, {"bookmarks"});
  add("GetFileTree", &App::GetFileTree, {});
  add("ListDirectory", &App::ListDirectory, {"path"});
  add("HomeDir", &App::HomeDir, {});
  add("GetDrives", &App::GetDrives, {});
  add("PickDirectory", &App::PickDirectory, {});
  add("OpenPath", &App::OpenPath, {"path"});
  // Shell and system services.
  add("OpenFileDefault", &App::OpenFileDefault, {"path"});
  add("OpenFileWithDialog", &App::OpenFileWithDialog, {"path"});
  add("OpenFileWithApp", &App::OpenFileWithApp, {"appPath", "filePath"});
  add("ShowFileInFolder", &App::ShowFileInFolder, {"path"});
  // Launcher form of the window.
  add("ShowLauncher", &App::ShowLauncher, {});
  add("CloseLauncher", &App::CloseLauncher, {});
  add("OpenFullApp", &App::OpenFullApp, {});
  // Shell icons.
  add("ExtractFileIcon", &App::ExtractFileIcon, {"path"});
  add("ExtractExeIcon", &App::ExtractExeIcon, {"path"});
  add("ExtractIconForExtension", &App::ExtractIconForExtension, {"extension"});
  // Self-update.
  add("CheckForUpdates", &App::CheckForUpdates, {});
  add("InstallUpdate", &App::InstallUpdate, {});
  add("SkipVersion", &App::SkipVersion, {"version"});
  add("RestartApp", &App::RestartApp, {});
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

// The checks run from name to array to count to types, and only a call that passes them all
// reaches App. Everything is inside the try, so an exception from a conversion or from the method
// becomes a failed outcome instead of reaching the calling thread.
CallOutcome MethodTable::call(std::string_view method, const json& args) const {
  try {
    auto it = entries_.find(method);
    if (it == entries_.end()) return fail("unknown method: " + std::string(method));
    const Entry& entry = it->second;
    if (!args.is_array()) return fail(std::string(method) + ": the arguments must be a JSON array");
    if (args.size() != entry.params.size()) {
      std::string text = std::string(method) + " expects " + countText(entry.params.size());
      if (!entry.params.empty()) text += " (" + joinNames(entry.params) + ")";
      return fail(text + ", got " + std::to_string(args.size()));
    }
    std::function<CallOutcome(App&)> run;
    if (std::string err = entry.prepare(args, &run); !err.empty()) return fail(err);
    // This wait blocks the calling thread for up to readyTimeout_. It comes after the argument
    // checks, so a faulty call is answered at once even during start-up.
    if (!app_.ready() && !app_.waitReady(readyTimeout_))
      return fail(std::string(method) + " cannot run yet: start-up has not finished");
    return run(app_);
  } catch (const std::exception& e) {
    return fail(std::string(method) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(method) + " failed");
  }
}

namespace {

// Whether no array or object in `text` nests deeper than `maxDepth` (brackets
// inside strings do not count). Malformed text may pass: the parser judges it.
bool jsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets after
      // it are still not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With maxDepth 2, "[[1]]" passes and "[[[1]]]" stops at its third bracket. Siblings do not
      // add up, because each closing bracket lowers the depth again.
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

// Matches by exact name, so a method added to the table that also answers file contents has to be
// added here too.
bool answersFileBytes(std::string_view method) {
  return method == "GetFilePreview" || method == "ExtractFileIcon" || method == "ExtractExeIcon" ||
         method == "ExtractIconForExtension";
}

// Returns plain error text when badRequest is set and a JSON reply otherwise. A method that fails
// or does not exist is not a bad request: its text travels in the reply's "error".
std::string handleCallBody(const MethodTable& table, std::string_view body, bool* badRequest, bool* fileBytes) {
  *badRequest = false;
  // fileBytes may be null. It is cleared before the early returns, so a refused body never leaves
  // an old value behind.
  if (fileBytes) *fileBytes = false;
  // Refused before parsing: the parsed form of a large or deeply nested body
  // takes many times its size.
  if (body.size() > kMaxCallBody) {
    *badRequest = true;
    return "the request body is larger than " + std::to_string(kMaxCallBody >> 20) + " MiB";
  }
  if (!jsonDepthWithin(body, kMaxCallDepth)) {
    *badRequest = true;
    return "the request body nests deeper than " + std::to_string(kMaxCallDepth) + " levels";
  }
  json request = parseJson(body);
  const char* reason = nullptr;
  // The order matters: later tests run only on an object, and contains comes before each []
  // because [] on a non-const object would insert a missing key.
  if (request.is_discarded() || !request.is_object()) reason = "the body must be a JSON object";
  else if (!request.contains("method") || !request["method"].is_string()) reason = "\"method\" must be a string";
  else if (request.contains("args") && !request["args"].is_array()) reason = "\"args\" must be an array";
  if (reason) {
    *badRequest = true;
    return reason;
  }
  // Missing "args" counts as an empty array, which suits methods without parameters; others get
  // the count error from call. Being static, it can be bound by reference below without a copy.
  static const json kNoArgs = json::array();
  const json& args = request.contains("args") ? request["args"] : kNoArgs;
  const std::string& method = request["method"].get_ref<const std::string&>();
  // Set before the call, so it depends on the name alone and holds even when the method fails.
  if (fileBytes) *fileBytes = answersFileBytes(method);
  CallOutcome out = table.call(method, args);
  ordered_json reply = ordered_json::object();
  // The reply has exactly one of the two keys. A method without a result still answers "result":
  // null, so success can be told by the key.
  if (out.ok) reply["result"] = std::move(out.result);
  else reply["error"] = std::move(out.error);
  return encodeJson(reply, JsonStyle{.indent = 0});
}

}  // namespace kestrova
