/*
 * Keeps one running instance per data folder over a Unix stream socket. claim first connects: if
 * something answers, it sends its arguments as NUL-terminated items and returns a null pointer so
 * this launch can exit. Otherwise it removes any socket file left there, binds a new one with a
 * 077 umask, and returns an object whose thread accepts hand-overs. socket_path_for places the
 * socket in a private folder, named by a hash of the absolute data path. The serving thread hears
 * only peers with this process's uid and passes each decoded list to the callback on that thread.
 */
#include "host/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace veltrin::host {
namespace {

// Applies to each wait for the next chunk from a peer, not to the whole read.
constexpr int kReadTimeoutMs = 2000;

// Reads errno, so callers build it straight after the failing system call.
std::string error_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// FNV-1a, for a short stable name of the data folder.
std::string folder_hash(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes the 64-bit hash as 16 lowercase hex digits, highest nibble first, so every name has the
  // same length.
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  return out;
}

// A folder only this user may enter: made with mode 0700, or an existing one owned by the user
// with no access for others.
Result<void> private_folder(const std::filesystem::path& folder) {
  // EEXIST is accepted so that an existing folder goes on to the checks below; any other mkdir
  // failure is reported.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error(error_text("cannot make " + folder.string()));
  struct stat info {};
  // lstat does not follow links, so a symlink in place of the folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0) return Error(error_text("cannot read " + folder.string()));
  // For example, mode 0755 gives 0755 & 077 = 055, which is refused, as is a folder owned by
  // another uid.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return Error(folder.string() + " is not a private folder of this user");
  }
  return Result<void>();
}

Result<sockaddr_un> address_of(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = socket.native();
  // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is refused
  // too.
  if (text.size() >= sizeof address.sun_path) return Error("the socket path is too long: " + text);
  // Copies size + 1 bytes to include the NUL; the rest of sun_path stays zero from the
  // value-initialisation.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a peer that has closed give an EPIPE error instead of a SIGPIPE that
    // would end the process.
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send or an error other than EINTR gives up; the caller then reports errno.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Arguments as NUL-separated items, each cut so the whole stays within the limits.
std::string encode(const std::vector<std::string>& arguments) {
  std::string out;
  // Stops at the item cap or at the first item that would pass the byte cap, and later items are
  // dropped even if they would fit. Example: {"a", "bc"} gives "a\0bc\0", 5 bytes.
  for (std::size_t index = 0; index < arguments.size() && index < kHandOverLimitItems; ++index) {
    const auto& argument = arguments[index];
    // The + 1 counts the item's terminator.
    if (out.size() + argument.size() + 1 > kHandOverLimitBytes) break;
    out += argument;
    out += '\0';
  }
  return out;
}

std::vector<std::string> decode(const std::string& data) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // "a\0bc\0" gives {"a", "bc"}, while "a\0bc" gives only {"a"}.
  while (start < data.size() && out.size() < kHandOverLimitItems) {
    const auto end = data.find('\0', start);
    if (end == std::string::npos) break;  // a cut last item is dropped
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// XDG_RUNTIME_DIR is used only when it is set and starts with '/'; in both cases the "veltrin"
// subfolder must pass private_folder.
Result<std::filesystem::path> SingleInstance::socket_path_for(const std::filesystem::path& data_dir) {
  std::filesystem::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    base = runtime;
  } else {
    // The uid in the name gives each user a separate folder in the shared temp directory, and that
    // folder must itself be private.
    base = std::filesystem::temp_directory_path() / ("veltrin-" + std::to_string(::getuid()));
    if (auto made = private_folder(base); !made.ok()) return std::move(made).error();
  }
  auto folder = base / "veltrin";
  if (auto made = private_folder(folder); !made.ok()) return std::move(made).error();
  // The path is made absolute and lexically normal before hashing, so "a/../data" and "data" from
  // the same working directory share a socket; symlinks are not resolved.
  return folder / (folder_hash(std::filesystem::absolute(data_dir).lexically_normal().string()) + ".sock");
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& socket,
                                                              const std::vector<std::string>& arguments,
                                                              OnArguments on_arguments) {
  // A path too long for sun_path fails here, before any socket is made.
  auto address = VELTRIN_TRY(address_of(socket));
  // Another instance answering there takes the arguments.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return Error(error_text("cannot make a socket"));
  // A successful connect means some process is listening on this path.
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const bool sent = write_all(client, encode(arguments));
    ::close(client);
    if (!sent) return Error(error_text("cannot hand the arguments to the running instance"));
    // An ok result holding a null pointer tells the caller it is not the instance. Empty arguments
    // send no bytes, and the receiver delivers nothing for them.
    return std::unique_ptr<SingleInstance>();
  }
  ::close(client);
  // Nobody answers: a socket file left by an instance that ended goes.
  ::unlink(socket.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Error(error_text("cannot make a socket"));
  // With umask 077 the socket file is created without group or other permissions; the old mask is
  // restored right after bind.
  const auto old_mask = ::umask(077);
  const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener, 8) != 0) {
    const auto text = error_text("cannot listen on " + socket.string());
    ::close(listener);
    return Error(text);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(socket, listener, std::move(on_arguments)));
}

SingleInstance::SingleInstance(std::filesystem::path socket, int listener, OnArguments on_arguments)
    : socket_(std::move(socket)), listener_(listener), on_arguments_(std::move(on_arguments)) {
  // If pipe2 fails, both ends are -1: serve then polls only the listener, and the destructor
  // relies on shutdown alone to wake it.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // The thread starts here, so on_arguments_ can run on it as soon as the object exists.
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  // Wakes serve, then joins it before closing any descriptor, so the thread never polls a closed
  // or reused fd.
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink(socket_.c_str());
}

void SingleInstance::serve() {
  for (;;) {
    // Rebuilt on each pass because poll writes revents into the array.
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(waiting, wake_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A wake byte ends the loop even when a connection is also waiting, as do poll failure and an
    // error or hang-up on the listener.
    if (ready < 0 || (waiting[1].revents & POLLIN) != 0 || (waiting[0].revents & (POLLERR | POLLHUP)) != 0) return;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      // ECONNABORTED means the peer left between poll and accept; any other accept error ends
      // serving.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only this user's own launches are heard.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A failed query or a different uid closes the connection unread.
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
      ::close(peer);
      continue;
    }
    std::string data;
    char buffer[16384];
    for (;;) {
      pollfd readable{peer, POLLIN, 0};
      // A timeout or poll error ends the read but keeps what has arrived.
      if (::poll(&readable, 1, kReadTimeoutMs) <= 0) break;
      const auto n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 is the peer closing, the normal end after claim's write_all and close.
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      // Bytes past the limit are cut off and the rest stays unread; decode then drops the cut last
      // item.
      if (data.size() > kHandOverLimitBytes) {
        data.resize(kHandOverLimitBytes);
        break;
      }
    }
    ::close(peer);
    auto arguments = decode(data);
    // An empty list, from an empty hand-over or from data with no complete item, is not delivered.
    if (!arguments.empty() && on_arguments_) on_arguments_(std::move(arguments));
  }
}

}  // namespace veltrin::host
