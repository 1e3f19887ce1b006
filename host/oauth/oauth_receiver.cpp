#include "host/oauth/oauth_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/files/safe_name.h"

namespace veltrin::host {

std::atomic<std::uint64_t> OAUTH_GEN{0};

namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptor it holds when it goes out of scope, so every exit releases the port.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

std::string error_text(int error) {
  return std::strerror(error);
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Listens on 127.0.0.1:`port`. An address in use is retried for the bind window, because a call
// that has just been replaced releases the port only at its next idle poll.
Result<int> oauth_bind(std::uint16_t port, const OauthTimings& timings) {
  auto first_attempt = Clock::now();
  for (;;) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return Error(error_text(errno));
    // Connections of an earlier sign-in left in TIME_WAIT must not keep the port from being bound.
    int enable = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(descriptor, SOMAXCONN) == 0) {
      return descriptor;
    }
    int error = errno;
    ::close(descriptor);
    if (error != EADDRINUSE || Clock::now() - first_attempt >= timings.bind_retry_window) {
      return Error(error_text(error));
    }
    std::this_thread::sleep_for(timings.bind_retry_interval);
  }
}

enum class LineOutcome {
  kLine,     // a complete line, or what arrived before the peer closed
  kTooLong,  // no line feed within the request-line limit
  kDropped,  // time-out, reset or text that is not UTF-8
};

// Reads the request line of a non-blocking connection, giving up when the read time-out passes.
LineOutcome read_request_line(int connection, std::chrono::milliseconds read_timeout, std::string& line) {
  auto deadline = Clock::now() + read_timeout;
  line.clear();
  char buffer[kRequestLineLimit];
  while (line.size() < kRequestLineLimit) {
    pollfd readable{connection, POLLIN, 0};
    int ready = ::poll(&readable, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return LineOutcome::kDropped;
    ssize_t count = ::recv(connection, buffer, kRequestLineLimit - line.size(), 0);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return LineOutcome::kDropped;
    }
    if (count == 0) break;
    std::string_view received(buffer, static_cast<std::size_t>(count));
    auto line_feed = received.find('\n');
    if (line_feed != std::string_view::npos) {
      line.append(received.substr(0, line_feed + 1));
      return is_valid_utf8(line) ? LineOutcome::kLine : LineOutcome::kDropped;
    }
    line.append(received);
  }
  if (line.size() >= kRequestLineLimit) return LineOutcome::kTooLong;
  return is_valid_utf8(line) ? LineOutcome::kLine : LineOutcome::kDropped;
}

// Writes `reply` and closes the sending side; failures are ignored because the browser's view of
// the page does not change the outcome of the sign-in.
void write_reply(int connection, std::string_view reply, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!reply.empty()) {
    ssize_t count = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (count > 0) {
      reply.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd writable{connection, POLLOUT, 0};
      if (::poll(&writable, 1, milliseconds_until(deadline)) > 0) continue;
    }
    break;
  }
  ::shutdown(connection, SHUT_WR);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string signed_in_reply() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(kSignedInPage.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kSignedInPage);
}

std::string_view request_line_query(std::string_view request_line) {
  std::string_view target = "/";
  std::size_t field = 0;
  std::size_t index = 0;
  while (index < request_line.size()) {
    while (index < request_line.size() && is_space(request_line[index])) ++index;
    std::size_t start = index;
    while (index < request_line.size() && !is_space(request_line[index])) ++index;
    if (start == index) break;
    if (field++ == 1) {
      target = request_line.substr(start, index - start);
      break;
    }
  }
  auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  auto query = target.substr(question + 1);
  return query.substr(0, query.find('?'));
}

bool is_redirect_query(std::string_view query) {
  return query.find("code=") != std::string_view::npos || query.find("error=") != std::string_view::npos;
}

Result<std::string> oauth_wait(std::uint16_t port, const OauthTimings& timings) {
  const std::uint64_t generation = ++OAUTH_GEN;
  Descriptor listener(VELTRIN_TRY(oauth_bind(port, timings)));
  const auto deadline = Clock::now() + timings.wait_time;

  std::string line;
  for (;;) {
    int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
      int error = errno;
      // A peer that gave up before being accepted is no reason to end the sign-in.
      if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
        return Error(error_text(error));
      }
      if (OAUTH_GEN.load() != generation) return Error(std::string(kSignInReplaced));
      if (Clock::now() >= deadline) return Error(std::string(kSignInTimedOut));
      // Waiting on the socket rather than sleeping lets a connection in at once, while the
      // generation and the deadline are still looked at every poll interval.
      auto pause = std::min<std::chrono::milliseconds>(timings.idle_poll_interval,
                                                       std::chrono::milliseconds(milliseconds_until(deadline) + 1));
      pollfd pending{listener.get(), POLLIN, 0};
      ::poll(&pending, 1, static_cast<int>(pause.count()));
      continue;
    }
    Descriptor connection(accepted);
    switch (read_request_line(connection.get(), timings.read_timeout, line)) {
      case LineOutcome::kDropped: continue;
      case LineOutcome::kTooLong:
        // A line this long is not a redirect this receiver asked for; handing on a cut-off query
        // would fail later with a confusing error, so it is refused like any other request.
        write_reply(connection.get(), kNotFoundReply, timings.read_timeout);
        continue;
      case LineOutcome::kLine: break;
    }
    auto query = request_line_query(line);
    if (is_redirect_query(query)) {
      write_reply(connection.get(), signed_in_reply(), timings.read_timeout);
      return std::string(query);
    }
    write_reply(connection.get(), kNotFoundReply, timings.read_timeout);
  }
}

void register_oauth_commands(CommandTable& table, OauthTimings timings) {
  table.register_handler("oauth_wait", BlockingHandler([timings](const Json& arguments) -> Result<Json> {
                           auto port = arguments["port"].get<std::uint16_t>();
                           return Json(VELTRIN_TRY(oauth_wait(port, timings)));
                         }));
}

}  // namespace veltrin::host
