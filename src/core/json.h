// The one encoder for JSON whose bytes are fixed: state files, bridge records
// and service bodies. Values are nlohmann-json documents; `ordered_json` keeps
// keys in insertion order (records with a given key order), `json` keeps them
// sorted by bytes (stored values such as bookmarks).
//
// The encoder writes `<`, `>` and `&` as \u003c, \u003e, \u0026 (and U+2028,
// U+2029 escaped), floats in their shortest round-trip form, and replaces
// invalid UTF-8 with U+FFFD instead of throwing: file names are bytes.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/error.h"

namespace kestrova {

using nlohmann::json;
using nlohmann::ordered_json;

struct JsonStyle {
  int indent = 2;  // 0 writes the compact form on one line
};

std::string encodeJson(const json& v, JsonStyle style = {});
std::string encodeJson(const ordered_json& v, JsonStyle style = {});

// Shortest round-trip text of a double, as JSON numbers are written here:
// plain decimals between 1e-6 and 1e21, exponent form outside.
std::string formatJsonFloat(double d);

// Parses text; answers a discarded value (is_discarded()) on malformed input
// instead of throwing.
json parseJson(std::string_view text);

// Parses one JSON value; the error tells where and why it is malformed.
Result<json> parseJsonReporting(std::string_view text);

}  // namespace kestrova
