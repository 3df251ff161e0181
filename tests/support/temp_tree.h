// A temporary folder with helpers to lay out real files, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kestrova::testing {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/kestrova-test-XXXXXX";
    if (const char* p = ::mkdtemp(tmpl)) root_ = p;
  }
  ~TempTree() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes a file (creating its folders) and answers its full path.
  std::string file(const std::string& rel, const std::string& content = "x") const {
    std::string p = path(rel);
    mkdirs(std::filesystem::path(p).parent_path().string());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::string p = path(rel);
    mkdirs(p);
    return p;
  }
  static void mkdirs(const std::string& p) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
  }

 private:
  std::string root_;
};

}  // namespace kestrova::testing
