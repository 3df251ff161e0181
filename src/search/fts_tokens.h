// The tokens the full-text table sees in a text: the index's default
// tokenizer (letters and digits make tokens, everything else separates them;
// tokens are case-folded with diacritics removed). The engine matches query
// prefixes against these tokens instead of asking the full-text index, so they
// must be exactly the index's: ASCII texts are split here (letters and digits,
// lower-cased: what the tokenizer does with ASCII), every other text is handed
// to SQLite's own tokenizer.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// True when every byte of s is ASCII: tokenAscii then applies.
bool isAsciiText(std::string_view s);

// ASCII token characters: digits and letters.
constexpr bool isAsciiTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The folded tokens of any text, each followed by one '\0' byte (a token
// never holds one), in text order; "" for a text without tokens.
std::string foldedTokens(std::string_view text);

}  // namespace kestrova
