// The user's folders on Linux: $HOME, the XDG configuration folder and the
// XDG user folders of user-dirs.dirs.
#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"
#include "platform/files.h"

namespace kestrova::platform {

bool StderrIsTerminal() { return ::isatty(2) == 1; }

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string HomeDir() {
  auto h = GetEnv("HOME");
  return h ? *h : std::string();
}

std::string ConfigDir() {
  // A relative XDG_CONFIG_HOME counts as unset, so the result is an absolute path from it, HOME
  // plus .config, or empty when HOME gives nothing.
  if (auto x = GetEnv("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') return *x;
  std::string home = HomeDir();
  return home.empty() ? std::string() : joinPath(home, ".config");
}

std::string DataDir() {
  std::string home = HomeDir();
  // Without HOME the folder lands under the current directory, as ./.kestrova. The outcome of
  // creating it is dropped, so a returned path does not prove that the folder exists.
  std::string dir = joinPath(home.empty() ? "." : home, ".kestrova");
  (void)makeDirs(dir, 0755);
  return dir;
}

std::string xdgUserDirFromConfig(std::string_view text, std::string_view key,
                                 const std::string& home) {
  std::string found;
  size_t pos = 0;
  // The bound is inclusive so that a last line without a newline is read too; pos then becomes
  // size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // This is only a prefix test. A longer name such as XDG_DESKTOP_DIRS passes it and is dropped
    // below, where an S stands in place of the equals sign.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);
    // The value is "$HOME/rel" or "/absolute"; anything else is ignored.
    std::string value;
    bool relHome = false;
    if (line.substr(0, 5) == "$HOME") {
      line.remove_prefix(5);
      // The variable name must end here, so $HOMER/x is skipped while a bare "$HOME" is accepted
      // and yields home itself.
      if (!line.empty() && line.front() != '/' && line.front() != '"') continue;
      relHome = true;
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so an escaped quote joins the value instead
      // of closing it.
      if (c == '\\' && i + 1 < line.size()) c = line[++i];
      value.push_back(c);
    }
    if (!closed) continue;
    // The value kept its leading slash, so /home/u and /Music join without a separator.
    found = relHome ? home + value : value;  // a later line wins, as in a shell
  }
  if (found.empty()) return "";
  std::string cleaned = cleanPath(found, PathStyle::Posix);
  if (cleaned == cleanPath(home, PathStyle::Posix)) return "";  // switched off
  return cleaned;
}

std::vector<std::string> UserFolders(const std::string& home) {
  std::string configDir = ConfigDir();
  // ConfigDir looks at the environment, not at the home argument, which only steps in when that
  // gives nothing.
  if (configDir.empty()) configDir = joinPath(home, ".config");
  auto config = readFile(joinPath(configDir, "user-dirs.dirs"));
  // The view borrows config.data, so config must outlive the loop. An unreadable file becomes
  // empty text, and each folder then takes its fallback name.
  const std::string_view text = config.err ? std::string_view() : std::string_view(config.data);
  std::vector<std::string> out;
  for (auto [key, fallback] : {std::pair{"XDG_DOWNLOAD_DIR", "Downloads"},
                               {"XDG_DOCUMENTS_DIR", "Documents"},
                               {"XDG_DESKTOP_DIR", "Desktop"}}) {
    std::string dir = xdgUserDirFromConfig(text, key, home);
    if (dir.empty()) dir = cleanPath(joinPath(home, fallback), kNativeStyle);
    out.push_back(toSlash(dir, kNativeStyle));
  }
  return out;
}

}  // namespace kestrova::platform
