// A temporary folder with helpers to lay out real files, removed at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace kestrova::testing {

class TempTree {
 public:
  // A new folder under the system's temporary folder, written with forward
  // slashes (C:/users/... under Windows) like the paths the index stores.
  TempTree() {
    namespace fs = std::filesystem;
    std::random_device rd;
    std::error_code ec;
    for (int tries = 0; tries < 100 && root_.empty(); ++tries) {
      fs::path p = fs::temp_directory_path(ec) / ("kestrova-test-" + std::to_string(rd()));
      if (fs::create_directory(p, ec)) root_ = p.generic_string();
    }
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
