/*
 * Turns nlohmann documents into text with fixed bytes, and text back into documents. Both
 * encodeJson overloads share one recursive template that appends to a single output string,
 * sending keys and string values through writeString and floats through formatJsonFloat. Keys come
 * out in the order the document iterates them, so the encoder never sorts. Of the two parsers, one
 * signals malformed text by a discarded value and the other by an Error.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace kestrova {
namespace {

const char kHex[] = "0123456789abcdef";

// Appends s as a quoted JSON string. Each branch of the loop moves i on by at least one byte, so
// it ends on any input, valid UTF-8 or not.
void writeString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = decodeUtf8(s, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
      ++i;
      continue;
    }
    // Both separators are legal inside JSON strings, but older JavaScript engines take them for
    // line ends in a string literal.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// indent is the width of one level and depth the level of v itself: children are placed at depth +
// 1, and the closing bracket returns to depth. The recursion follows the nesting of the document,
// so stack use grows with it.
template <class J>
void writeValue(std::string& out, const J& v, int indent, int depth) {
  auto newline = [&](int d) {
    // Zero or less gives the compact form, which also has no blank after the colon.
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += formatJsonFloat(v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      writeString(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      // JSON has no binary type, so the bytes are not carried over.
      out += "null";
      break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeValue(out, e, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += indent > 0 ? ": " : ":";
        writeValue(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string formatJsonFloat(double d) {
  if (!std::isfinite(d)) return "null";  // JSON has no NaN or infinity
  // Zero is answered here so that its sign survives: -0.0 gives "-0".
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // The shortest digits that read back as the same double, from the
  // scientific form: "-1.8446744073709552e+19" -> digits and exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = sci[0] == '-';
  size_t e = sci.find('e');
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exp = std::stoi(sci.substr(e + 1));
  double a = std::fabs(d);
  std::string out = neg ? "-" : "";
  if (a < 1e-6 || a >= 1e21) {
    // 1e-07 -> 1e-7, 1e+21 stays: exponent without leading zeros.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  // With 12.5 the digits are 125 and exp is 1, so point is 2 and the text "12.5". With 1500 the
  // digits are 15 and point is 4, so two zeros are appended. With 0.00015 point is -3, so three
  // zeros go between "0." and 15.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string encodeJson(const json& v, JsonStyle style) {
  std::string out;
  writeValue(out, v, style.indent, 0);
  return out;
}

std::string encodeJson(const ordered_json& v, JsonStyle style) {
  std::string out;
  writeValue(out, v, style.indent, 0);
  return out;
}

json parseJson(std::string_view text) {
  // The nullptr is the optional parser callback. Callers must test the result with is_discarded(),
  // since encoding a discarded value gives a plain "null".
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

Result<json> parseJsonReporting(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string msg = e.what();
    if (!msg.empty() && msg[0] == '[') {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return Error::make(msg);
  } catch (const std::exception& e) {
    return Error::make(e.what());
  }
}

}  // namespace kestrova
