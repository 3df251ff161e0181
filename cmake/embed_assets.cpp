// Build-time tool: writes a C++ source that holds the UI's built files as
// string literals, sorted by path, for src/shell/assets.cpp to look up.
//
//   embed_assets OUTPUT.cpp BASE_DIR LIST_FILE
//
// LIST_FILE names one file per line, relative to BASE_DIR with '/' separators.
// Literals are split into short source lines with 3-digit octal escapes for
// anything not plainly printable, so the compiler gets through a few MB in a
// second or two and no escape can swallow the character after it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void appendLiteral(std::string& out, const std::string& bytes) {
  constexpr std::size_t kLine = 100;  // source characters per literal line
  std::size_t col = 0;
  out += "    \"";
  for (unsigned char c : bytes) {
    if (col >= kLine) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      col += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      col += 4;
    }
  }
  out += "\"";
}

bool readAll(const std::string& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *data = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets OUTPUT.cpp BASE_DIR LIST_FILE\n";
    return 2;
  }
  std::string output = argv[1], base = argv[2], listFile = argv[3];
  std::string listText;
  if (!readAll(listFile, &listText)) {
    std::cerr << "embed_assets: cannot read " << listFile << "\n";
    return 1;
  }
  std::vector<std::string> paths;
  std::istringstream lines(listText);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  std::string out;
  out += "// Written by the build from " + base + "; edit the UI, not this file.\n";
  out += "#include \"shell/assets.h\"\n\nnamespace kestrova {\nnamespace {\n";
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string data;
    if (!readAll(base + "/" + paths[i], &data)) {
      std::cerr << "embed_assets: cannot read " << base << "/" << paths[i] << "\n";
      return 1;
    }
    sizes.push_back(data.size());
    out += "const char kData" + std::to_string(i) + "[] =\n";
    appendLiteral(out, data);
    out += ";\n";
  }
  out += "}  // namespace\n\n";
  if (paths.empty()) {
    out += "extern const EmbeddedFile kEmbeddedFiles[1] = {};\n";
  } else {
    out += "extern const EmbeddedFile kEmbeddedFiles[] = {\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out += "  {std::string_view(";
      appendLiteral(out, paths[i]);
      out += ", " + std::to_string(paths[i].size()) + "), std::string_view(kData" + std::to_string(i) + ", " +
             std::to_string(sizes[i]) + ")},\n";
    }
    out += "};\n";
  }
  out += "extern const std::size_t kEmbeddedFileCount = " + std::to_string(paths.size()) + ";\n";
  out += "}  // namespace kestrova\n";

  std::string tmp = output + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out;
    if (!f.good()) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::cerr << "embed_assets: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
