// The process-wide logger. Every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message\n" in local time; a message that already ends in
// a newline gets no second one. Lines from several threads never interleave.
// Tests capture lines with `LogCapture`.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  logLine(fmt::format(f, std::forward<Args>(args)...));
}

// Formats the prefix of a log line for the given time (exposed for tests).
std::string logPrefix(std::time_t t);

// While alive, every logged message (without prefix and newline) is also
// recorded here. Only one capture is active at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;
  void clear();
  void add(std::string_view line);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kestrova
