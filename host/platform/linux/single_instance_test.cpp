// The single-instance layer over a real Unix socket in a temporary folder.
#include "host/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace veltrin::host {
namespace {

// A fresh mkdtemp folder that is removed with all its contents when the object goes out of scope.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-si-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern is passed as a writable buffer.
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Collects what the running instance is handed.
struct Received {
  // Runs on the instance's serving thread; the mutex guards batches against the test thread
  // reading them.
  void add(std::vector<std::string> arguments) {
    std::lock_guard lock(mutex);
    batches.push_back(std::move(arguments));
    changed.notify_all();
  }
  // Waits at most 10 seconds and returns false on timeout, so a lost hand-over fails the ASSERT
  // instead of hanging.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return batches.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> batches;
};

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirstAndGetsNoInstance) {
  Folder folder;
  const auto socket = folder.path / "app.sock";
  Received received;
  // The callback runs on the serving thread and only records each batch.
  auto first = SingleInstance::claim(socket, {}, [&](std::vector<std::string> a) { received.add(std::move(a)); });
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_NE(first.value(), nullptr) << "nobody ran before: this launch is the instance";
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  // Checks the 077 umask applied during bind.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is for its user only";

  const std::vector<std::string> links = {"mailto:a@example.org", "https://example.org", "MAILTO:b@example.org"};
  // No callback is given because this launch is expected to connect and hand over.
  auto second = SingleInstance::claim(socket, links, {});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second.value(), nullptr) << "a second launch hands over and is told to exit";
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.batches[0], links);

  // A hand-over longer than the limit arrives cut, without its partial last item.
  const std::vector<std::string> huge = {"mailto:c@example.org",
                                         "mailto:x@example.org?body=" + std::string(2 << 20, 'x')};
  // The second item carries 2 << 20 = 2,097,152 'x' bytes; it is the item that is cut, so only the
  // first item arrives.
  ASSERT_TRUE(SingleInstance::claim(socket, huge, {}).ok());
  ASSERT_TRUE(received.wait_for(2));
  EXPECT_EQ(received.batches[1], std::vector<std::string>{"mailto:c@example.org"});

  // Resetting runs the destructor, which stops the thread and unlinks the socket file.
  first.value().reset();
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the instance removes its socket when it ends";
}

TEST(SingleInstance, ASocketLeftByAnInstanceThatEndedIsTakenOver) {
  Folder folder;
  const auto socket = folder.path / "app.sock";
  // A bound socket nobody listens on, as a crashed instance leaves it.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding without listen leaves a socket file on which connect fails, so claim unlinks it and
  // binds again.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  auto claimed = SingleInstance::claim(socket, {}, {});
  ASSERT_TRUE(claimed.ok()) << claimed.error().message();
  EXPECT_NE(claimed.value(), nullptr);
}

TEST(SingleInstance, SocketPathsArePrivateAndDifferPerDataFolder) {
  Folder folder;
  ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
  // Two different data folders must hash to different names in the same folder.
  auto a = SingleInstance::socket_path_for("/home/u/.local/share/veltrin");
  auto b = SingleInstance::socket_path_for("/home/u/other");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  // The environment value is an absolute path, so it is used as the base instead of the
  // temp-directory fallback.
  EXPECT_EQ(a.value().parent_path(), folder.path / "veltrin");
  struct stat info {};
  ASSERT_EQ(::stat((folder.path / "veltrin").c_str(), &info), 0);
  // The subfolder was created by private_folder with mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A shared folder in the way is refused rather than used.
  ::chmod((folder.path / "veltrin").c_str(), 0777);
  // Mode 0777 fails the 077 test in private_folder, so no path is returned.
  EXPECT_FALSE(SingleInstance::socket_path_for("/home/u/other").ok());
}

}  // namespace
}  // namespace veltrin::host
