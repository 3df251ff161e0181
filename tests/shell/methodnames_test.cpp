// The bound method names on both sides of the bridge: the names the method
// table registers against the METHODS list of the UI's typed API
// (frontend/src/api.ts, read from the source tree). A method added, renamed or
// removed on one side only fails here, naming what differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/method_table.h"

using namespace kestrova;

namespace {

// tests/shell/methodnames_test.cpp -> frontend/src/api.ts. __FILE__ is
// absolute, or relative to the folder the compiler ran in (the build folder,
// where the program is linked: KESTROVA_EXE) when the compiler cache shortens
// paths; run by hand, the folders from the current one upwards are tried.
std::filesystem::path apiSource() {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(__FILE__).parent_path().parent_path().parent_path() / "frontend" / "src" / "api.ts";
  if (file.is_absolute()) return file;
  std::vector<fs::path> bases;
  if (const char* exe = std::getenv("KESTROVA_EXE")) bases.push_back(fs::path(exe).parent_path());
  for (fs::path d = fs::current_path();; d = d.parent_path()) {
    bases.push_back(d);
    if (d == d.parent_path()) break;
  }
  for (const auto& base : bases) {
    if (fs::exists(base / file)) return base / file;
  }
  return file;
}

struct Parsed {
  std::set<std::string> names;
  std::string problem;  // why the list could not be read, or ""
};

// The keys of `export const METHODS = { ... };`, one `Name: method<...>()` or
// `Name: method()` entry each (the entry may go on over further lines). A line
// of the block that mentions method< or method( but is not such an entry is
// reported rather than skipped, so a name can never go unseen.
Parsed readMethods(const std::string& text) {
  Parsed out;
  const std::string open = "export const METHODS = {";
  auto begin = text.find(open);
  if (begin == std::string::npos) {
    out.problem = "no `" + open + "` found";
    return out;
  }
  auto end = text.find("\n};", begin);
  if (end == std::string::npos) {
    out.problem = "METHODS is never closed by a line `};`";
    return out;
  }
  static const std::regex entry(R"(^\s*['"]?([A-Za-z_][A-Za-z0-9_]*)['"]?\s*:\s*method\s*[<(])");
  std::istringstream block(text.substr(begin + open.size(), end - begin - open.size()));
  std::string line;
  int lineNo = 0;
  while (std::getline(block, line)) {
    ++lineNo;
    if (auto comment = line.find("//"); comment != std::string::npos) line.erase(comment);
    std::smatch m;
    if (std::regex_search(line, m, entry)) {
      out.names.insert(m[1]);
    } else if (line.find("method<") != std::string::npos || line.find("method(") != std::string::npos) {
      out.problem = "line " + std::to_string(lineNo) + " of METHODS is not a `Name: method...` entry: " + line;
      return out;
    }
  }
  if (out.names.empty()) out.problem = "METHODS lists no method";
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

TEST(MethodNames, TheUiListsExactlyTheMethodsTheTableBinds) {
  const auto path = apiSource();
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  Parsed ui = readMethods(text.str());
  ASSERT_EQ(ui.problem, "") << path;

  App app;  // never started: building the table touches nothing
  MethodTable table(app);
  std::vector<std::string> bound = table.names();
  ASSERT_FALSE(bound.empty());
  std::set<std::string> backend(bound.begin(), bound.end());

  std::vector<std::string> onlyBackend, onlyUi;
  std::set_difference(backend.begin(), backend.end(), ui.names.begin(), ui.names.end(),
                      std::back_inserter(onlyBackend));
  std::set_difference(ui.names.begin(), ui.names.end(), backend.begin(), backend.end(),
                      std::back_inserter(onlyUi));
  EXPECT_TRUE(onlyBackend.empty() && onlyUi.empty())
      << "the method table and " << path << " differ\n"
      << "  bound by the method table only: " << (onlyBackend.empty() ? "-" : joined(onlyBackend)) << "\n"
      << "  listed in METHODS only:         " << (onlyUi.empty() ? "-" : joined(onlyUi));
}

TEST(MethodNames, ReadsEveryEntryFormAndRefusesWhatItCannotRead) {
  const std::string good =
      "const x = 1;\n"
      "export const METHODS = {\n"
      "  SearchFiles: method<[root: string, query: string], FileInfo[]>(),\n"
      "  StopSearch: method(), // no arguments\n"
      "  // File operations: method<[path: string], string>() in a comment is no entry\n"
      "  'DeleteFile': method<[path: string], string>(),\n"
      "  RenameFile: method<\n"
      "    [from: string, to: string],\n"
      "    string\n"
      "  >(),\n"
      "};\n"
      "export const EVENTS = { fsEvent: event() };\n";
  Parsed p = readMethods(good);
  EXPECT_EQ(p.problem, "");
  EXPECT_EQ(p.names, (std::set<std::string>{"DeleteFile", "RenameFile", "SearchFiles", "StopSearch"}));

  EXPECT_NE(readMethods("export const METHODS = {\n  A: method(),\n  ...more, B: method(),\n};\n").problem, "");
  EXPECT_NE(readMethods("export const METHODS = {\n};\n").problem, "");
  EXPECT_NE(readMethods("export const NAMES = ['A'];\n").problem, "");
}
