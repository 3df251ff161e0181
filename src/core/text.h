// Text helpers shared by the index and the search: Unicode lower-casing of
// UTF-8 (bytes that are not valid UTF-8 pass through unchanged, since file
// names are bytes), the file-name normalisation the ranking compares against,
// and the removal of invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Lower-cases with the Unicode simple lower-case mapping.
std::string lowerUnicode(std::string_view s);

// Lower-cases the name and keeps only ASCII letters and digits, in order:
// "Report.Final.PDF" -> "reportfinalpdf", "Ünïcode.md" -> "ncodemd".
std::string NormalizeFilename(std::string_view name);

// Drops every byte that is not part of a valid UTF-8 sequence.
std::string dropInvalidUtf8(std::string_view s);

// Decodes one UTF-8 sequence at s[i]; answers its length, or 0 when invalid.
size_t decodeUtf8(std::string_view s, size_t i, char32_t* cp);

void appendUtf8(std::string& out, char32_t cp);

// Unicode simple upper-case mapping of one code point.
char32_t upperRune(char32_t cp);

}  // namespace kestrova
