// The names on both sides of the bridge: the methods the method table
// registers against the METHODS list of the UI's typed API, and the events the
// backend emits (model/events.h) against its EVENTS list (frontend/src/api.ts,
// read from the source tree). A name added, renamed or removed on one side only
// fails here, naming what differs.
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
#include "model/events.h"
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

// The keys of `export const <list> = { ... };`, one `Name: <kind><...>()` or
// `Name: <kind>()` entry each (the entry may go on over further lines; a key
// may be quoted, as 'cache:loaded' is). A line of the block that mentions
// <kind>< or <kind>( but is not such an entry is reported rather than skipped,
// so a name can never go unseen.
Parsed readList(const std::string& text, const std::string& list, const std::string& kind) {
  Parsed out;
  const std::string open = "export const " + list + " = {";
  auto begin = text.find(open);
  if (begin == std::string::npos) {
    out.problem = "no `" + open + "` found";
    return out;
  }
  auto end = text.find("\n};", begin);
  if (end == std::string::npos) {
    out.problem = list + " is never closed by a line `};`";
    return out;
  }
  const std::regex entry(R"re(^\s*(?:([A-Za-z_][A-Za-z0-9_]*)|'([^']+)'|"([^"]+)")\s*:\s*)re" + kind +
                         R"re(\s*[<(])re");
  std::istringstream block(text.substr(begin + open.size(), end - begin - open.size()));
  std::string line;
  int lineNo = 0;
  while (std::getline(block, line)) {
    ++lineNo;
    if (auto comment = line.find("//"); comment != std::string::npos) line.erase(comment);
    std::smatch m;
    if (std::regex_search(line, m, entry)) {
      out.names.insert(m[1].matched ? m[1].str() : m[2].matched ? m[2].str() : m[3].str());
    } else if (line.find(kind + "<") != std::string::npos || line.find(kind + "(") != std::string::npos) {
      out.problem = "line " + std::to_string(lineNo) + " of " + list + " is not a `Name: " + kind +
                    "...` entry: " + line;
      return out;
    }
  }
  if (out.names.empty()) out.problem = list + " lists no " + kind;
  return out;
}

Parsed readMethods(const std::string& text) { return readList(text, "METHODS", "method"); }

std::string readApiSource() {
  std::ifstream in(apiSource());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Empty when the two sets agree; otherwise what each side has alone.
std::string difference(const std::set<std::string>& backend, const std::set<std::string>& ui) {
  std::vector<std::string> onlyBackend, onlyUi;
  std::set_difference(backend.begin(), backend.end(), ui.begin(), ui.end(), std::back_inserter(onlyBackend));
  std::set_difference(ui.begin(), ui.end(), backend.begin(), backend.end(), std::back_inserter(onlyUi));
  if (onlyBackend.empty() && onlyUi.empty()) return "";
  return "  backend only: " + (onlyBackend.empty() ? std::string("-") : joined(onlyBackend)) +
         "\n  UI only:      " + (onlyUi.empty() ? std::string("-") : joined(onlyUi));
}

}  // namespace

TEST(EventNames, TheUiListsExactlyTheEventsTheBackendEmits) {
  Parsed ui = readList(readApiSource(), "EVENTS", "event");
  ASSERT_EQ(ui.problem, "") << apiSource();
  std::set<std::string> backend(events::kAll.begin(), events::kAll.end());
  ASSERT_EQ(backend.size(), events::kAll.size()) << "model/events.h lists a name twice";
  EXPECT_EQ(difference(backend, ui.names), "") << "model/events.h and " << apiSource() << " differ";
}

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

  EXPECT_EQ(difference(backend, ui.names), "") << "the method table and " << path << " differ";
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

  EXPECT_EQ(readList("export const EVENTS = {\n  'cache:loaded': event(),\n  \"a:b\": event<[x: string]>(),\n};\n",
                     "EVENTS", "event").names,
            (std::set<std::string>{"a:b", "cache:loaded"}));
}
