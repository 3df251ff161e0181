// The instance channel on Windows: a named pipe whose name comes from the
// data folder, served by one thread. Its security descriptor lets only the
// user who runs the program open it, and remote clients are refused, so no
// other account or machine can drive the running program.
#include "platform/instance.h"

#include "platform/win32/win.h"

#include <sddl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "platform/win32/wide.h"

namespace kestrova::platform {
namespace {

// A request or an answer is one short line; anything longer is refused.
constexpr size_t kMaxLine = 4096;
// How long one connection may take to send its request.
constexpr DWORD kRequestTimeoutMs = 2000;

struct Owned {
  HANDLE h = nullptr;
  explicit Owned(HANDLE v = nullptr) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  ~Owned() {
    if (h) CloseHandle(h);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// FNV-1a of the data folder: pipe names are one flat namespace, so the
// folder's path becomes a fixed-length part of the name.
std::string hashHex(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (int i = 15; i >= 0; --i) out.push_back(k[(h >> (i * 4)) & 0xF]);
  return out;
}

// "D:P(A;;GA;;;<the user's SID>)": full access for this user, nobody else.
Result<std::wstring> ownerOnlySddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return win::lastError();
  Owned tok(token);
  DWORD need = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  std::string buf(need, '\0');
  if (!GetTokenInformation(token, TokenUser, buf.data(), need, &need)) return win::lastError();
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return win::lastError();
  std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

// Waits for an overlapped operation on `h` to end, or `stop`, or the time.
// True when it ended well; `*n` then holds its byte count.
bool finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD timeoutMs, HANDLE stop, DWORD* n) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE events[2] = {ov.hEvent, stop};
  DWORD r = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
  if (r != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    DWORD ignored = 0;
    GetOverlappedResult(h, &ov, &ignored, TRUE);
    return false;
  }
  return GetOverlappedResult(h, &ov, n, FALSE) != FALSE;
}

std::optional<std::string> readLine(HANDLE h, DWORD timeoutMs, HANDLE stop) {
  std::string line;
  char buf[512];
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (line.size() <= kMaxLine) {
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD n = 0;
    BOOL ok = ReadFile(h, buf, sizeof buf, nullptr, &ov);
    if (!finish(h, ov, ok, timeoutMs, stop, &n) && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    if (n == 0) return std::nullopt;
    line.append(buf, n);
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  return std::nullopt;
}

bool writeAll(HANDLE h, const std::string& text, DWORD timeoutMs) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = ev.h;
  DWORD n = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), nullptr, &ov);
  return finish(h, ov, ok, timeoutMs, nullptr, &n) && n == text.size();
}

}  // namespace

struct InstanceChannel::Impl {
  std::wstring name;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;  // set once to end the thread
  Handler handler;
  std::thread thread;

  void run() {
    Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = ev.h;
      ResetEvent(ev.h);
      BOOL ok = ConnectNamedPipe(pipe, &ov);
      DWORD e = ok ? 0 : GetLastError();
      if (!ok && e == ERROR_IO_PENDING) {
        HANDLE events[2] = {ev.h, stop};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe, &ov);
          DWORD ignored = 0;
          GetOverlappedResult(pipe, &ov, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        ok = GetOverlappedResult(pipe, &ov, &ignored, FALSE);
      } else if (!ok && e == ERROR_PIPE_CONNECTED) {
        ok = TRUE;  // the client came between creation and the wait
      }
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
      if (ok) {
        if (auto request = readLine(pipe, kRequestTimeoutMs, stop)) {
          std::string answer = handler(*request);
          if (auto nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
          writeAll(pipe, answer + "\n", kRequestTimeoutMs);
          FlushFileBuffers(pipe);
        }
      }
      DisconnectNamedPipe(pipe);
    }
  }
};

std::string InstanceSocketPath(const std::string& dataDir) {
  return "\\\\.\\pipe\\kestrova-instance-" + hashHex(dataDir);
}

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceChannel::~InstanceChannel() {
  if (!impl_) return;
  SetEvent(impl_->stop);
  if (impl_->thread.joinable()) impl_->thread.join();
  CloseHandle(impl_->pipe);
  CloseHandle(impl_->stop);
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::Listen(const std::string& socketPath, Handler handler) {
  auto name = win::toWide(socketPath);
  if (!name.ok()) return name.err;
  auto sddl = ownerOnlySddl();
  if (!sddl.ok()) return sddl.err.wrap("pipe security: ");
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.value.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return win::lastError().wrap("pipe security: ");
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // One instance, and only the first: a second program on the same data
  // folder finds the name taken.
  HANDLE pipe = CreateNamedPipeW(name.value.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 4096, 4096, 0, &sa);
  DWORD e = GetLastError();
  LocalFree(sd);
  if (pipe == INVALID_HANDLE_VALUE) {
    if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY)
      return Error::make("another Kestrova window is running with this data folder");
    return win::winError(e).wrap("cannot listen at " + socketPath + ": ");
  }
  auto impl = std::make_unique<Impl>();
  impl->name = name.value;
  impl->pipe = pipe;
  impl->handler = std::move(handler);
  impl->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl->stop) {
    Error err = win::lastError();
    CloseHandle(pipe);
    return err;
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

Result<std::string> AskRunningInstance(const std::string& socketPath, const std::string& request, int timeoutMs) {
  auto name = win::toWide(socketPath);
  if (!name.ok()) return name.err;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    h = CreateFileW(name.value.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return Error::make(Error::Kind::NotFound, "no Kestrova window is running");
    const ULONGLONG now = GetTickCount64();
    if (e != ERROR_PIPE_BUSY || now >= deadline) return win::winError(e).wrap("cannot reach the running window: ");
    // Another request is being answered: wait for the pipe to be free.
    WaitNamedPipeW(name.value.c_str(), static_cast<DWORD>(deadline - now));
  }
  Owned conn(h);
  const ULONGLONG now = GetTickCount64();
  const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  if (!writeAll(h, request + "\n", left)) return Error::make("the running window did not take the request");
  auto answer = readLine(h, left, nullptr);
  if (!answer) return Error::make("the running window did not answer");
  return *answer;
}

}  // namespace kestrova::platform
