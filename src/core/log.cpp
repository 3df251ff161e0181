/*
 * Writes timestamped lines to standard error and copies each message to the registered LogCapture,
 * if there is one. g_mu guards the stream output and the capture pointer, while each capture
 * guards its own lines with mu_. logLine takes g_mu and then, through add, mu_; code that holds
 * either lock must therefore not log.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "platform/local.h"

namespace kestrova {
namespace {
std::mutex g_mu;
LogCapture* g_capture = nullptr;
}  // namespace

std::string logPrefix(std::time_t t) {
  platform::LocalTime lt = platform::localTime(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", lt.year, lt.month, lt.day, lt.hour,
                     lt.minute, lt.second);
}

void logLine(std::string_view message) {
  // The line is completed before the lock is taken, which keeps the time under g_mu short.
  std::string line = logPrefix(std::time(nullptr));
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (g_capture) {
    std::string_view m = message;
    if (!m.empty() && m.back() == '\n') m.remove_suffix(1);
    g_capture->add(m);
  }
}

LogCapture::LogCapture() {
  std::lock_guard lock(g_mu);
  g_capture = this;
}
LogCapture::~LogCapture() {
  std::lock_guard lock(g_mu);
  // A newer capture may have taken the slot and must then stay registered.
  if (g_capture == this) g_capture = nullptr;
}
void LogCapture::add(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}
bool LogCapture::contains(std::string_view fragment) const {
  std::lock_guard lock(mu_);
  for (const auto& l : lines_)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}
void LogCapture::clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

}  // namespace kestrova
