/*
 * Tests the loopback sign-in receiver with real sockets on free loopback ports: a client plays the
 * browser, and oauth_wait runs on its own thread through std::async. Parsing and reply bytes are
 * checked directly. The waiting tests check what the browser receives, the query that is returned
 * and that the port is released afterwards. Further tests cover replacement by a newer call, a
 * port held elsewhere, and the time-out through the registered command.
 */
#include "host/oauth/oauth_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

namespace veltrin::host {
namespace {

using namespace std::chrono_literals;

// Short enough that no test waits long, long enough for a loaded machine.
OauthTimings fast_timings() {
  // The bind retry window stays at 3000 ms, so a newer call's retries easily outlast an older
  // call's release at its next 20 ms idle poll; the 400 ms read time-out bounds how long a silent
  // connection stalls a test.
  return OauthTimings{.bind_retry_window = 3000ms,
                      .bind_retry_interval = 20ms,
                      .wait_time = 20'000ms,
                      .idle_poll_interval = 20ms,
                      .read_timeout = 400ms};
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket held by the test itself, standing in for another program on the port.
struct Listener {
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Listener() {
    // Like any server, ignore the receiver's closed connections still in TIME_WAIT.
    int enable = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  }
  ~Listener() { ::close(descriptor); }
  bool listen_on(std::uint16_t port) {
    auto address = loopback(port);
    return ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(descriptor, 4) == 0;
  }
  // Reads back the port the system chose after listen_on(0).
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
};

std::uint16_t free_port() {
  // The probe closes its socket on return, so the port it reports is left unbound for the receiver
  // to take.
  Listener probe;
  EXPECT_TRUE(probe.listen_on(0));
  return probe.port();
}

// Plays the browser: connects (retrying while the receiver is not yet listening), sends `request`
// and returns everything the receiver wrote before closing.
std::string browse(std::uint16_t port, std::string_view request) {
  int descriptor = -1;
  // Retries every 5 ms for up to 5 s, because the receiver binds on its own thread after
  // start_waiting has already returned.
  for (auto give_up = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < give_up;) {
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(port);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(descriptor);
    descriptor = -1;
    std::this_thread::sleep_for(5ms);
  }
  if (descriptor < 0) {
    ADD_FAILURE() << "the receiver never listened on port " << port;
    return {};
  }
  // The 10 s receive limit keeps a receiver that never closes from hanging the test: recv then
  // fails and the loop ends with whatever had arrived.
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // An empty request sends nothing, which models a browser's speculative connection.
  if (!request.empty()) ::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  for (ssize_t count; (count = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, count);
  ::close(descriptor);
  return received;
}

std::future<Result<std::string>> start_waiting(std::uint16_t port, OauthTimings timings = fast_timings()) {
  return std::async(std::launch::async, [port, timings] { return oauth_wait(port, timings); });
}

TEST(OauthRequestLine, QueryIsTakenFromTheTargetOnly) {
  struct Case {
    std::string_view line;
    std::string_view query;
    bool redirect;
  };
  // The query ends at a second '?', so "a=b?code=c" gives "a=b" and is no redirect; a line without
  // a version still yields its target; "GET" alone or an empty line falls back to "/" and has no
  // query.
  const Case cases[] = {
      {"GET /?state=s&code=c HTTP/1.1\r\n", "state=s&code=c", true},
      {"GET /?error=access_denied&state=s HTTP/1.1\r\n", "error=access_denied&state=s", true},
      {"GET /favicon.ico HTTP/1.1\r\n", "", false},
      {"GET /?a=b?code=c HTTP/1.1\r\n", "a=b", false},
      {"GET /callback?code=x%2Fy&scope=a+b\r\n", "code=x%2Fy&scope=a+b", true},
      {"POST /?code=1 HTTP/1.1\r\n", "code=1", true},
      {"GET\r\n", "", false},
      {"", "", false},
      {"GET /? HTTP/1.1\r\n", "", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(request_line_query(test.line), test.query) << test.line;
    EXPECT_EQ(is_redirect_query(request_line_query(test.line)), test.redirect) << test.line;
  }
}

TEST(OauthReplies, AreTheExactBytesTheBrowserExpects) {
  // Fixed sizes pin the page and the 404 reply, so any edit to them shows up here as well as in
  // Content-Length.
  EXPECT_EQ(kSignedInPage.size(), 152u);
  EXPECT_EQ(kNotFoundReply.size(), 64u);
  EXPECT_EQ(signed_in_reply(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 152\r\n"
            "Connection: close\r\n\r\n" +
                std::string(kSignedInPage));
}

TEST(OauthWait, ARedirectEndsTheWaitWithItsQueryAndTheSignedInPage) {
  struct Case {
    std::string_view request;
    std::string_view query;
  };
  const Case cases[] = {
      {"GET /?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "state=s&code=c"},
      {"GET /?error=access_denied&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "error=access_denied&state=s"},
  };
  for (const auto& test : cases) {
    // Each case gets a fresh port, and binding it again after the wait ends shows that the
    // receiver closed its listener.
    auto port = free_port();
    auto waiting = start_waiting(port);
    EXPECT_EQ(browse(port, test.request), signed_in_reply());
    auto result = waiting.get();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value(), test.query);
    Listener after;
    EXPECT_TRUE(after.listen_on(port)) << "the port was not released";
  }
}

TEST(OauthWait, ConnectionsThatAreNotTheRedirectNeverEndTheWait) {
  auto port = free_port();
  auto waiting = start_waiting(port);

  EXPECT_EQ(browse(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFoundReply);
  EXPECT_EQ(browse(port, "GET /?a=b?code=c HTTP/1.1\r\n\r\n"), kNotFoundReply);
  // A speculative connection that sends nothing is dropped after the read time-out, unanswered.
  EXPECT_EQ(browse(port, ""), "");
  // A request line that is not UTF-8 is dropped as well.
  EXPECT_EQ(browse(port, "GET /?code=\xff\xfe HTTP/1.1\r\n\r\n"), "");
  // A request line longer than the limit carries no usable redirect, even with `code=` in it.
  std::string oversized = "GET /?state=s&code=" + std::string(kRequestLineLimit, 'c') + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(browse(port, oversized), kNotFoundReply);
  // A line of exactly the limit, its line feed included, still counts.
  std::string longest = "GET /?code=";
  // "GET /?code=" is 11 bytes, so 8192 - 11 - 2 = 8179 'c's plus "\r\n" give exactly 8192. The
  // line feed is then the last byte the receiver reads, which yields a complete line rather than
  // kTooLong.
  longest += std::string(kRequestLineLimit - longest.size() - 2, 'c') + "\r\n";
  ASSERT_EQ(longest.size(), kRequestLineLimit);
  // Checked before the last request: none of the five earlier connections may have ended the wait.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the wait ended early";

  EXPECT_EQ(browse(port, longest), signed_in_reply());
  auto result = waiting.get();
  ASSERT_TRUE(result.ok()) << result.error().message();
  // Strips "GET /?" (6 bytes) and the trailing "\r\n". Carriage return and line feed count as
  // whitespace, so the target field ends before them.
  EXPECT_EQ(result.value(), longest.substr(6, longest.size() - 6 - 2));
}

TEST(OauthWait, ANewerCallReplacesTheOlderOneAndTakesOverThePort) {
  auto port = free_port();
  auto older = start_waiting(port);
  // Once the older call answers, it certainly holds the port.
  ASSERT_EQ(browse(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFoundReply);
  // Read only after the older call has answered, so its own increment is already counted, and the
  // newer call must add exactly one.
  auto generation_before = OAUTH_GEN.load();

  // The newer call keeps retrying its bind while the older one holds the port; the older call sees
  // the moved generation at its next idle poll, returns and frees the port.
  auto newer = start_waiting(port);
  auto replaced = older.get();
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message(), kSignInReplaced);
  EXPECT_EQ(OAUTH_GEN.load(), generation_before + 1);

  EXPECT_EQ(browse(port, "GET /?code=second HTTP/1.1\r\n\r\n"), signed_in_reply());
  auto result = newer.get();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value(), "code=second");
}

TEST(OauthWait, APortHeldByAnotherProgramFailsWithTheSystemText) {
  Listener other_program;
  ASSERT_TRUE(other_program.listen_on(0));
  auto timings = fast_timings();
  // Shortened so the EADDRINUSE retries give up after about 200 ms rather than 3 s; the other
  // program never releases the port.
  timings.bind_retry_window = 200ms;
  auto result = oauth_wait(other_program.port(), timings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), std::strerror(EADDRINUSE));
}

TEST(OauthWait, TheCommandTimesOutWhenNoRedirectComes) {
  auto timings = fast_timings();
  // Counted from the bind, so the call reports the time-out within about one more 20 ms idle poll.
  timings.wait_time = 100ms;
  CommandTable table;
  register_oauth_commands(table, timings);
  auto entry = table.find("oauth_wait");
  ASSERT_TRUE(entry.has_value());
  // Calls the registered blocking handler directly on this thread, which checks the registration
  // and the JSON argument path together.
  const auto& handler = std::get<BlockingHandler>(*entry->handler);
  auto result = handler(Json{{"port", free_port()}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), kSignInTimedOut);
}

}  // namespace
}  // namespace veltrin::host
