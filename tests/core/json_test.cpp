/*
 * Pins the exact text the JSON encoder produces and how the parser reports bad input. Values are
 * built or parsed, encoded, and compared byte for byte, so a change in key order, spacing,
 * escaping or number format shows up here.
 */
#include <gtest/gtest.h>

#include "core/json.h"

using namespace kestrova;

TEST(Json, IndentedFormIsByteExact) {
  // ordered_json keeps insertion order, so b stays ahead of a in the output.
  ordered_json v = ordered_json::object();
  v["b"] = 1;
  v["a"] = ordered_json::array({true, nullptr, "x"});
  v["empty"] = ordered_json::object();
  v["none"] = ordered_json::array();
  EXPECT_EQ(encodeJson(v),
            "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n"
            "  \"empty\": {},\n  \"none\": []\n}");
  EXPECT_EQ(encodeJson(v, {.indent = 0}), R"({"b":1,"a":[true,null,"x"],"empty":{},"none":[]})");
}

TEST(Json, SortedKeysUseByteOrder) {
  // Byte order puts B (0x42) before a (0x61) and z (0x7A); é starts with 0xC3 in UTF-8 and so
  // comes last.
  json v = parseJson(R"({"z":1,"B":2,"a":3,"é":4})");
  EXPECT_EQ(encodeJson(v, {.indent = 0}), "{\"B\":2,\"a\":3,\"z\":1,\"é\":4}");
}

TEST(Json, StringEscapes) {
  // The characters <, > and & and U+2028 are escaped although JSON allows them raw, while other
  // valid text such as ✓ passes through unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"quote\" back\\ nl\n tab\t cr\r", R"("quote\" back\\ nl\n tab\t cr\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"line\xE2\x80\xA8sep", R"("line\u2028sep")"},
      {"Ünïcode ✓ 😀", "\"Ünïcode ✓ 😀\""},
      // Invalid UTF-8 never throws: each bad byte becomes U+FFFD.
      {"bad\xff\xfe.txt", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD.txt\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(ordered_json(c.in)), c.out) << c.in;
}

TEST(Json, NumbersInShortestForm) {
  // Plain digits hold from 1e-6 up to below 1e21: 1e20 is written out in full and 1e21 becomes
  // 1e+21, while 1e-7 keeps its exponent.
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.1, "0.1"},       {1.5, "1.5"},          {100, "100"},          {1e20, "100000000000000000000"},
      {1e21, "1e+21"},    {1e-6, "0.000001"},    {1e-7, "1e-7"},        {-2.5e-10, "-2.5e-10"},
      {123456.789, "123456.789"}, {0.30000000000000004, "0.30000000000000004"},
      {18446744073709551615.0, "18446744073709552000"}, {-0.000123, "-0.000123"},
      {5e-324, "5e-324"},         {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatJsonFloat(c.in), c.out) << c.in;
  // A 13-digit millisecond time stays an exact integer through parse and encode.
  json t = parseJson(R"({"t":1734567890123,"f":2.50})");
  EXPECT_EQ(encodeJson(t, {.indent = 0}), R"({"f":2.5,"t":1734567890123})");
}

TEST(Json, MalformedInputIsDiscardedNotThrown) {
  EXPECT_TRUE(parseJson("{nope").is_discarded());
  EXPECT_TRUE(parseJson("").is_discarded());
  // A literal null is a valid value, distinct from the discarded result of a failed parse.
  EXPECT_FALSE(parseJson("null").is_discarded());
}
