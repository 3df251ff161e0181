// Small facts the benchmarks read about themselves and the machine: process
// memory from /proc, file sizes, programs on PATH, command-line numbers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrova::bench {

// A "Key:  123 kB" line of a /proc file of this process ("VmRSS" of
// /proc/self/status, "Pss" of /proc/self/smaps_rollup...), in KiB; -1 when
// unknown.
inline long procFileKiB(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':')
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// A "Vm...:  123 kB" line of /proc/self/status, in KiB; -1 when unknown.
inline long procStatusKiB(std::string_view key) { return procFileKiB("/proc/self/status", key); }

inline long long fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The program's full path on PATH, then in the system folders; "" when absent.
inline std::string findOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string exe = dir + "/" + name;
    if (::access(exe.c_str(), X_OK) == 0) return exe;
  }
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    std::string exe = std::string(dir) + "/" + name;
    if (::access(exe.c_str(), X_OK) == 0) return exe;
  }
  return {};
}

inline bool parseNumber(std::string_view s, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace kestrova::bench
