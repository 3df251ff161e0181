// A temporary folder with helpers to lay out real files, removed at the end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "index/cache.h"

namespace kestrova::testing {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/kestrova-test-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~TempTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes a file (creating its folders) and answers its full path.
  std::string file(const std::string& rel, const std::string& content = "x") const {
    std::string p = path(rel);
    mkdirs(p.substr(0, p.rfind('/')));
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::string p = path(rel);
    mkdirs(p);
    return p;
  }
  static void mkdirs(const std::string& p) { std::system(("mkdir -p '" + p + "'").c_str()); }

 private:
  std::string root_;
};

}  // namespace kestrova::testing
