// The channel through which "kestrova --toggle" reaches the running window:
// real Unix sockets in a temporary folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/instance.h"
#include "support/temp_tree.h"

using kestrova::platform::AskRunningInstance;
using kestrova::platform::InstanceChannel;
using kestrova::testing::TempTree;

namespace {

std::unique_ptr<InstanceChannel> listen(const std::string& path, std::atomic<int>* count = nullptr) {
  auto r = InstanceChannel::Listen(path, [count](const std::string& request) {
    if (count) ++*count;
    return "got " + request;
  });
  EXPECT_TRUE(r.ok()) << r.err.str();
  return std::move(r.value);
}

TEST(InstanceChannel, AnswersRequestsAndIsGoneOnceClosed) {
  TempTree t;
  const std::string path = t.path("instance.sock");
  std::atomic<int> count{0};
  {
    auto channel = listen(path, &count);
    for (const char* req : {"toggle", "toggle", "something else"}) {
      auto answer = AskRunningInstance(path, req);
      ASSERT_TRUE(answer.ok()) << answer.err.str();
      EXPECT_EQ(answer.value, std::string("got ") + req);
    }
    EXPECT_EQ(count, 3);
    // Only the owner may even open the socket.
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  auto none = AskRunningInstance(path, "toggle");
  EXPECT_TRUE(none.err.isNotFound()) << none.err.str();
}

TEST(InstanceChannel, ASecondListenerLosesToALiveOneButReplacesALeftoverAndSparesOtherFiles) {
  TempTree t;
  const std::string path = t.path("instance.sock");
  {
    auto first = listen(path);
    auto second = InstanceChannel::Listen(path, [](const std::string&) { return std::string("second"); });
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(AskRunningInstance(path, "x").value, "got x");
  }

  // A socket file whose program ended without removing it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(AskRunningInstance(path, "x").err.isNotFound());
  {
    auto channel = listen(path);
    EXPECT_EQ(AskRunningInstance(path, "y").value, "got y");
  }

  // Something else at the path is refused and left as it was.
  const std::string file = t.file("taken.sock", "user data");
  EXPECT_FALSE(InstanceChannel::Listen(file, [](const std::string&) { return std::string(); }).ok());
  std::ifstream in(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "user data");

  // A path too long for a socket address is an error, not a cut-off name.
  EXPECT_FALSE(InstanceChannel::Listen(t.path(std::string(120, 'a')), [](const std::string&) { return std::string(); }).ok());
}

TEST(InstanceChannel, RefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempTree t;
  ::chmod(t.root().c_str(), 0755);
  const std::string path = t.path("instance.sock");
  std::atomic<int> count{0};
  auto channel = listen(path, &count);
  // Even with the file opened up, the peer check keeps the other user out.
  ::chmod(path.c_str(), 0666);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto answer = AskRunningInstance(path, "toggle", 2000);
    ::_exit(answer.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "3 means the child could not become another user";
  EXPECT_EQ(count, 0);
  // The owner is still served.
  EXPECT_EQ(AskRunningInstance(path, "toggle").value, "got toggle");
}

}  // namespace
