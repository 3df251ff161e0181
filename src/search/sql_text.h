// SQLite's own text rules, reproduced so that the in-memory engine answers
// exactly what the ranked SQL answers: LIKE (ASCII letters without regard to
// case, '%' and '_' wildcards, no escape character), LENGTH and SUBSTR, which
// count characters the way SQLite walks UTF-8 (a lead byte takes every
// continuation byte after it; a stray continuation byte is a character of its
// own), and the built-in LOWER, which changes only ASCII letters.
//
// File names are bytes, so these rules matter for names that are not valid
// UTF-8 as much as for ordinary ones; every function takes any bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::sqltext {

// One character at s[i] as SQLite's LIKE reads it; advances i. Answers 0 at
// the end of s (SQLite's texts end at their terminating zero byte).
char32_t readChar(std::string_view s, std::size_t& i);

// LENGTH(s) of a text.
std::int64_t charLength(std::string_view s);

// SUBSTR(s, 1, n): the first n characters; "" for n <= 0.
std::string_view leadingChars(std::string_view s, std::int64_t n);

// LOWER(s) of the built-in function: ASCII letters only.
std::string lowerAscii(std::string_view s);

// s LIKE pattern.
bool like(std::string_view pattern, std::string_view s);

// For a pattern P followed by '%', where P holds no '%': how far a text that
// begins with `head` is decided. Match: every text beginning with head
// matches; NoMatch: none does; NeedMore: head ended before P did, so the rest
// of the text decides. '_' in P stands for any one character.
enum class Prefix : std::uint8_t { Match, NoMatch, NeedMore };
Prefix likePrefix(std::string_view p, std::string_view head);

// True when `pattern` is some P followed by one '%' with no '%' inside P: the
// form likePrefix decides.
bool isPrefixPattern(std::string_view pattern);

}  // namespace kestrova::sqltext
