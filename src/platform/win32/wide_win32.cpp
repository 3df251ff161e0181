/*
 * Converts text between UTF-8 and UTF-16 for the wide Windows calls and builds what those calls
 * need: long paths, error values and command lines. The strict and the lossy way out share one
 * decoder, which differs only in how it treats an unpaired surrogate. Path conversion refuses bad
 * input before any path work starts, and system error texts take the lossy way, so reporting an
 * error cannot itself fail on a bad name.
 */
#include <fmt/format.h>

#include <vector>

#include "core/text.h"
#include "platform/win32/wide.h"

namespace kestrova::platform::win {
namespace {

// Beyond this length a path may meet the old limit of MAX_PATH (260) code
// units; CreateDirectoryW keeps 12 of them for an 8.3 name.
constexpr size_t kLongPathFrom = MAX_PATH - 12;

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes UTF-16; answers false at the first unpaired surrogate unless
// `lossy`, which puts U+FFFD in its place.
bool decode(std::wstring_view w, std::string& out, bool lossy) {
  out.clear();
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (isHighSurrogate(w[i]) && i + 1 < w.size() && isLowSurrogate(w[i + 1])) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((static_cast<char32_t>(w[i]) - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (isHighSurrogate(w[i]) || isLowSurrogate(w[i])) {
      if (!lossy) return false;
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return true;
}

}  // namespace

Result<std::wstring> toWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = decodeUtf8(s, i, &cp);
    if (n == 0)
      return Error::make(fmt::format("{}: the path is not valid UTF-8", dropInvalidUtf8(s)));
    // An embedded NUL would end the string early in a call that takes a terminated one, which
    // would then act on a shorter name.
    if (cp == 0) return Error::make("invalid argument");
    i += n;
    if (cp >= 0x10000) {
      // The reverse of the pairing in decode: 0x1F600 leaves 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

Result<std::string> toUtf8(std::wstring_view w) {
  std::string out;
  if (decode(w, out, false)) return out;
  // The strict pass stopped midway, so the name is decoded again from the start for the message.
  decode(w, out, true);
  return Error::make(fmt::format("the name \"{}\" is not valid UTF-16", out));
}

std::string toUtf8Lossy(std::wstring_view w) {
  std::string out;
  decode(w, out, true);
  return out;
}

Result<std::wstring> widePath(std::string_view path) {
  auto w = toWide(path);
  if (!w.ok()) return w.err;
  std::wstring& p = w.value;
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  if (p.size() < kLongPathFrom || p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) return p;
  // The prefixed form is taken literally, so it must be absolute and clean:
  // GetFullPathNameW resolves ".", ".." and a relative start first.
  DWORD need = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (need == 0) return lastError();
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(p.c_str(), need, full.data(), nullptr);
  // The first call counts the terminating NUL and a successful second one does not, so a result of
  // `need` or more means that the buffer was too small, as when the current directory changed in
  // between.
  if (got == 0 || got >= need) return lastError();
  full.resize(got);
  // The share's two leading backslashes give way to the prefix: \\srv\data becomes
  // \\?\UNC\srv\data.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring stripLongPrefix(std::wstring_view p) {
  // Tested before the shorter prefix, which matches here too and would leave UNC\srv\data.
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + std::wstring(p.substr(8));
  if (p.rfind(L"\\\\?\\", 0) == 0) return std::wstring(p.substr(4));
  return std::wstring(p);
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  // A code without a system text still gives a message that names it.
  if (text.empty()) return fmt::format("Windows error {}", code);
  return toUtf8Lossy(text);
}

Error winError(DWORD code) {
  Error::Kind kind = Error::Kind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      kind = Error::Kind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      kind = Error::Kind::PermissionDenied;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = Error::Kind::AlreadyExists;
      break;
    default:
      break;
  }
  return Error::make(kind, errorText(code));
}

std::wstring quoteArg(std::wstring_view arg, bool always) {
  if (!always && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes are literal unless a quote follows, so they are held back until the next
      // character is known. One backslash before a quote becomes three: two for itself and one
      // that escapes the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays one.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args, bool quoteAll) {
  // The program is quoted only when it needs it; `quoteAll` reaches the arguments alone.
  std::wstring out = quoteArg(program);
  for (const auto& a : args) {
    out.push_back(L' ');
    out += quoteArg(a, quoteAll);
  }
  return out;
}

}  // namespace kestrova::platform::win
