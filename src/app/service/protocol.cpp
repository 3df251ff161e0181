// Options, replies and body decoding of the local search service.
#include "app/service/protocol.h"

#include <charconv>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/folders.h"

namespace kestrova {

// An unset or empty port variable keeps the default silently; an unusable one keeps it and is
// logged.
DaemonOptions daemonOptionsFromEnv() {
  DaemonOptions o;
  if (auto p = platform::GetEnv("KESTROVA_SERVICE_PORT"); p && !p->empty()) {
    int port = -1;
    std::string_view s(*p);
    auto r = std::from_chars(s.data(), s.data() + s.size(), port);
    // The whole text must be consumed: "8080x" parses as 8080 but stops at the "x" and is refused.
    // "-1" and "70000" parse and then fail the range test, while "0" passes and asks for a free
    // port.
    if (r.ec == std::errc() && r.ptr == s.data() + s.size() && port >= 0 && port <= 65535)
      o.port = port;
    else
      logf("[DAEMON ERROR] KESTROVA_SERVICE_PORT is not a port number: {}", s);
  }
  if (auto origin = platform::GetEnv("KESTROVA_ALLOWED_ORIGIN")) o.allowedOrigin = *origin;
  return o;
}

// The body goes out as given with status 200; unlike error(), this adds no newline, so the caller
// supplies it.
DaemonReply DaemonReply::json(std::string body) {
  DaemonReply r;
  r.contentType = "application/json";
  r.body = std::move(body);
  return r;
}

DaemonReply DaemonReply::error(int status, std::string_view message) {
  DaemonReply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::string(message) + "\n";
  r.isError = true;
  return r;
}

// The HTTP layer sets no content for an empty body, which is why contentType can stay blank.
DaemonReply DaemonReply::empty() { return DaemonReply{}; }

namespace {

// Reads the request object without building a document: the fields it names
// are filled as their values arrive, everything else is only counted for
// depth. The first complete value ends the parse (the caller parses with
// strict off), so trailing bytes are never looked at.
class RequestReader : public nlohmann::json_sax<json> {
 public:
  // Keeps a reference to the list, so the caller's vector must outlive the reader.
  explicit RequestReader(const std::vector<std::pair<std::string_view, std::string*>>& fields)
      : fields_(fields) {}

  const std::string& error() const { return error_; }

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool) override { return scalar("bool", nullptr); }
  bool number_integer(number_integer_t) override { return scalar("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number", nullptr); }
  bool string(string_t& v) override { return scalar("string", &v); }
  bool binary(binary_t&) override { return scalar("binary", nullptr); }

  bool start_object(std::size_t) override { return open("object"); }
  bool start_array(std::size_t) override { return open("array"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Only keys of the outermost object pick a target. Deeper keys can leave field_ alone, because
  // open() refuses a container as the value of a named field, so it is null at any deeper level.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      field_ = nullptr;
      fieldName_ = k;
      for (const auto& [name, dst] : fields_)
        if (equalFoldAscii(k, name)) field_ = dst;  // a later spelling of the same key wins, as a later value does
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string msg = ex.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!msg.empty() && msg[0] == '[') {
      auto end = msg.find("] ");
      if (end != std::string::npos) msg.erase(0, end + 2);
    }
    error_ = msg;
    return false;
  }

 private:
  // Returning false from a callback makes the parser stop, so the first error is the one reported.
  bool fail(std::string msg) {
    error_ = std::move(msg);
    return false;
  }

  // `text` is set only for strings. At depth 0 the scalar is the whole body: null passes, while 5
  // fails with "cannot decode a JSON number into a request object".
  bool scalar(const char* kind, string_t* text) {
    if (depth_ == 0) {
      // A bare null decodes to nothing, like an empty object.
      if (!text && std::string_view(kind) == "null") return true;
      return fail(std::string("cannot decode a JSON ") + kind + " into a request object");
    }
    // A null leaves the target as it was, so {"query":"a","query":null} keeps "a" when "query" is
    // a named field.
    if (depth_ == 1 && field_) {
      if (text) *field_ = std::move(*text);
      else if (std::string_view(kind) != "null")
        return fail("\"" + fieldName_ + "\" must be a string, not a JSON " + kind);
    }
    return true;
  }

  bool open(const char* kind) {
    if (depth_ == 0 && std::string_view(kind) != "object")
      return fail(std::string("cannot decode a JSON ") + kind + " into a request object");
    if (depth_ == 1 && field_) return fail("\"" + fieldName_ + "\" must be a string, not a JSON " + kind);
    // The request object itself is level 1, so 1000 nested levels pass and opening the 1001st
    // fails.
    if (++depth_ > kDaemonMaxDepth)
      return fail("JSON nesting exceeds " + std::to_string(kDaemonMaxDepth) + " levels");
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  const std::vector<std::pair<std::string_view, std::string*>>& fields_;
  int depth_ = 0;
  // Target of the latest top-level key; null when that key is unknown, which lets its value be
  // skipped.
  std::string* field_ = nullptr;
  std::string fieldName_;
  std::string error_;
};

}  // namespace

// Fields are written while parsing, so a failure can leave some already set: with "query" and
// "root" named, {"query":"a","root":5} stores "a" and then returns an error. Use the fields only
// after success.
Error decodeDaemonBody(std::string_view body,
                       const std::vector<std::pair<std::string_view, std::string*>>& fields) {
  RequestReader reader(fields);
  bool ok = false;
  try {
    ok = json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/false);
  } catch (const std::exception& e) {
    return Error::make(e.what());
  }
  if (ok) return {};
  return Error::make(reader.error().empty() ? "malformed JSON" : reader.error());
}

}  // namespace kestrova
