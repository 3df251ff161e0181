// Text helpers shared by the whole backend: Unicode lower-casing of UTF-8
// (bytes that are not valid UTF-8 pass through unchanged, since file names
// are bytes), ASCII letter case for protocol texts and extensions, the
// file-name normalisation the ranking compares against, and the removal of
// invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// ASCII letter case: only A-Z and a-z change, every other byte (those of
// UTF-8 sequences included) passes through. For texts whose letters are ASCII
// by definition: header values, host names, hex digits, extensions compared
// against ASCII lists.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
// Equal when ASCII letters are compared without regard to case.
bool equalFoldAscii(std::string_view a, std::string_view b);

// A loopback host name or address, as a Host header or an address names it:
// localhost, 127.0.0.0/8 in dotted-quad form, ::1 (bracketed or not); ASCII
// letters in any case.
bool isLoopbackHost(std::string_view host);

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
