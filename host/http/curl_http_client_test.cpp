#include "host/http/curl_http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

namespace veltrin::host {
namespace {

using google::HttpCancel;
using google::HttpRequest;
using google::HttpResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Loops because one send may write only part of the data; returns false on an error or a zero
// write. MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
// which would end the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Blocks until the client closes or resets the connection.
void wait_for_close(int fd) {
  // recv returns 0 on an orderly close and -1 on a reset, so this returns on either and discards
  // any bytes the client still sends.
  char byte;
  while (::recv(fd, &byte, 1, 0) > 0) {
  }
}

// A raw HTTP/1.1 server on 127.0.0.1, so that a test can answer with exactly the bytes, pauses and
// breaks it needs. Each connection runs `handler` on a thread of its own after its request was read;
// it serves one request, so answers say "Connection: close".
class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request)>;

  // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
  // reads back for `url`. The acceptor loops until accept fails, which happens once the destructor
  // shuts the listening socket down. Each connection's thread records its request under the mutex
  // before the handler runs, so `requests()` already holds it once the client has its answer.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_fd_, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        ++connections_;
        connections_threads_.emplace_back([this, fd] {
          std::string request = read_request(fd);
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          handler_(fd, request);
          ::close(fd);
        });
      }
    });
  }

  // Shutting the listening socket down makes the blocked accept fail, so the acceptor returns. It
  // must be joined before the connection threads, because it alone appends to
  // `connections_threads_`. A handler that waits for the client to close only ends when that
  // happens, so responses holding a connection have to be gone before the server is destroyed.
  // Locals declared after the server are destroyed first.
  ~LoopbackServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& thread : connections_threads_) thread.join();
    ::close(listen_fd_);
  }

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Reads until the blank line that ends the head, then searches a lower-cased copy of the head so
  // the Content-Length match ignores case. It keeps reading until the promised body is in. 15 is
  // the length of "content-length:", and stoul skips the space after it. Example: a head ending at
  // offset 100 with Content-Length 15 reads until 119 bytes are held. A peer that closes early
  // returns what arrived, and a head without the header means a body of 0.
  static std::string read_request(int fd) {
    std::string data;
    char chunk[4096];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return data;
      data.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t body_length = 0;
    std::string head = data.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = head.find("content-length:"); at != std::string::npos) {
      body_length = std::stoul(head.substr(at + 15));
    }
    while (data.size() < end + 4 + body_length) {
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      data.append(chunk, static_cast<std::size_t>(got));
    }
    return data;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_threads_;
  std::atomic<int> connections_ = 0;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Content-Length always matches `body`. `extra_headers` is inserted just before the blank line, so
// each of its lines must end in CRLF.
std::string answer(int status, const std::string& content_type, const std::string& body,
                   const std::string& extra_headers = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
         body;
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

class CurlHttpClientTest : public ::testing::Test {
 protected:
  // co_spawn with use_future hands the task to the loop's executor, and get blocks the test thread
  // until the task finishes there.
  template <class T>
  T run(Task<T> task) {
    return boost::asio::co_spawn(loop_.executor(), std::move(task), boost::asio::use_future).get();
  }
  Result<HttpResponse> send(HttpRequest request, HttpCancel cancel = {}) {
    return run(client_.send(std::move(request), std::move(cancel)));
  }
  Result<std::string> read(HttpResponse& response, std::size_t limit) { return run(response.body->read(limit)); }

  // Members are destroyed in reverse order, so `client_` goes away while `loop_` still exists.
  CoreLoop loop_{1};
  CurlHttpClient client_;
};

// Uppercase LOCALHOST is accepted, and 127.0.0.1.example.com is refused because the host as a
// whole is not loopback. Refusal messages name the host after "in the clear to".
TEST(CheckUrlAllowed, AcceptsHttpsAndLoopbackHttpOnly) {
  for (const char* url : {"https://gmail.googleapis.com/gmail/v1/users/me/profile", "https://example.com:8443/x",
                          "http://127.0.0.1:8080/token", "http://127.5.6.7/", "http://localhost:1/",
                          "http://LOCALHOST/", "http://[::1]:9/a"}) {
    EXPECT_TRUE(check_url_allowed(url).ok()) << url;
  }
  struct Refused {
    const char* url;
    const char* message;
  };
  for (const Refused& refused : {
           Refused{"http://example.com/", "in the clear to example.com"},
           Refused{"http://10.0.0.1/", "in the clear"},
           Refused{"http://127.0.0.1.example.com/", "in the clear"},
           Refused{"http://[::2]/", "in the clear"},
           Refused{"ftp://127.0.0.1/", "Only https URLs are allowed"},
           Refused{"file:///etc/passwd", "Only https URLs are allowed"},
           Refused{"not a url", "Not a valid URL"},
       }) {
    auto result = check_url_allowed(refused.url);
    ASSERT_FALSE(result.ok()) << refused.url;
    EXPECT_THAT(result.error().message(), HasSubstr(refused.message)) << refused.url;
  }
}

// One server answers all four methods because each request uses its own connection. Only non-GET
// requests carry a body. "X-THING" checks that header lookup ignores case, and "a b " coming back
// as "a b" shows the trailing space is trimmed. `requests().back()` is this method's request
// because each send completes before the next begins.
TEST_F(CurlHttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  LoopbackServer server([](int fd, const std::string&) {
    send_all(fd, answer(201, "application/json; charset=UTF-8", R"({"ok":true})", "X-Thing: a b \r\n"));
  });
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    HttpRequest request;
    request.method = method;
    request.url = server.url("/gmail/v1/users/me/labels?x=1");
    request.headers = {{"Authorization", "Bearer t0ken"}, {"Content-Type", "application/json"}};
    if (std::string(method) != "GET") request.body = R"({"name":"Work"})";
    auto response = send(std::move(request));
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response.value().status, 201);
    EXPECT_EQ(response.value().content_type(), "application/json; charset=UTF-8");
    EXPECT_EQ(response.value().header("X-THING"), "a b");
    auto body = read(response.value(), 1000);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(body.value(), R"({"ok":true})");

    std::string seen = server.requests().back();
    EXPECT_THAT(seen, StartsWith(std::string(method) + " /gmail/v1/users/me/labels?x=1 HTTP/1.1\r\n"));
    EXPECT_THAT(seen, HasSubstr("\r\nAuthorization: Bearer t0ken\r\n"));
    if (std::string(method) != "GET") {
      EXPECT_THAT(seen, HasSubstr("\r\n\r\n{\"name\":\"Work\"}"));
    }
  }
}

// The Location points at a different port, and a single connection shows the client never went
// there.
TEST_F(CurlHttpClientTest, HandsARedirectToTheCallerInsteadOfFollowingIt) {
  LoopbackServer server([](int fd, const std::string&) {
    send_all(fd, answer(302, "text/plain", "moved", "Location: http://127.0.0.1:1/elsewhere\r\n"));
  });
  auto response = send(get(server.url("/start")));
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response.value().status, 302);
  EXPECT_EQ(response.value().header("location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(read(response.value(), 100).value(), "moved");
  EXPECT_EQ(server.connections(), 1);
}

// The handler waits for the client to close, so each connection stays open until its response or
// body is dropped.
TEST_F(CurlHttpClientTest, ReadsABodyOnlyWithinItsLimitAndOnlyOnce) {
  const std::string page(1000, 'x');
  LoopbackServer server([&](int fd, const std::string&) {
    send_all(fd, answer(200, "text/html", page));
    wait_for_close(fd);
  });
  auto response = send(get(server.url()));
  ASSERT_TRUE(response.ok()) << response.error().message();
  // The type is known before any of the body is read, so a portal page can be dropped unread.
  EXPECT_EQ(response.value().content_type(), "text/html");
  // The page is 1000 bytes, so a limit of 999 fails while a limit of 1000 succeeds further down,
  // which makes the limit inclusive.
  auto too_small = read(response.value(), 999);
  ASSERT_FALSE(too_small.ok());
  EXPECT_THAT(too_small.error().message(), HasSubstr("larger than 999 bytes"));

  auto again = send(get(server.url()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read(again.value(), 1000).value(), page);
  auto second = read(again.value(), 1000);
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().message(), HasSubstr("already read"));

  // An unread body simply goes away with its response.
  auto unread = send(get(server.url()));
  ASSERT_TRUE(unread.ok());
}

// The body is "0,1,2,…" grown until it reaches 1 MiB, far past the 64 KiB window.
TEST_F(CurlHttpClientTest, ABodyLeftWaitingBeyondTheWindowIsReadWhole) {
  std::string body;
  for (int i = 0; body.size() < 1024 * 1024; ++i) body += std::to_string(i) + ",";
  std::promise<void> written;
  LoopbackServer server([&](int fd, const std::string&) {
    send_all(fd, answer(200, "application/json", body));
    written.set_value();
  });
  auto response = send(get(server.url()));
  ASSERT_TRUE(response.ok()) << response.error().message();
  // By now the client holds a window's worth and has paused; reading resumes the transfer.
  written.get_future().get();
  auto read_back = read(response.value(), body.size());
  ASSERT_TRUE(read_back.ok()) << read_back.error().message();
  EXPECT_TRUE(read_back.value() == body);
}

// A 100 MB answer nobody reads: the client pauses after a small window, so the server soon cannot
// push more, and abandoning the body closes the connection.

void flood(int fd, std::promise<std::size_t>& stalled, std::promise<int>& ended) {
  // The 300 ms send timeout makes a blocked send fail with EAGAIN or EWOULDBLOCK, which is how a
  // full pipe shows up here. The first stall reports the bytes sent so far. Sending then keeps
  // retrying until the client's close makes send fail for good or all 100 MB are out. `ended`
  // carries that errno, or 0 when everything was sent.
  const std::size_t total = 100 * 1024 * 1024;
  timeval timeout{0, 300'000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  send_all(
      fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
  const std::string chunk(64 * 1024, 'a');
  std::size_t sent = 0;
  bool told_stall = false;
  while (sent < total) {
    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!told_stall) stalled.set_value(sent);
      told_stall = true;
      continue;
    }
    break;
  }
  // Sets `stalled` even when no stall happened, so a test waiting on it never hangs.
  if (!told_stall) stalled.set_value(sent);
  ended.set_value(sent < total ? errno : 0);
}

// Neither read nor dropped at first: the server stalls. Dropping the body must then end the
// transfer, and the close shows up as the server's send failing with EPIPE or ECONNRESET.
TEST_F(CurlHttpClientTest, AnUnreadHugeBodyStaysSmallAndAbandoningItClosesTheConnection) {
  std::promise<std::size_t> stalled;
  std::promise<int> ended;
  LoopbackServer server([&](int fd, const std::string&) { flood(fd, stalled, ended); });
  auto response = send(get(server.url()));
  ASSERT_TRUE(response.ok()) << response.error().message();
  // What the server got out is bounded by the client's window plus the kernel's socket buffers.
  EXPECT_LT(stalled.get_future().get(), 16u * 1024 * 1024);
  response.value().body.reset();
  int error = ended.get_future().get();
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

// The limit is far below the 100 MB on offer, so the read fails. The transfer must also be
// aborted, which shows up on the server as a failed send.
TEST_F(CurlHttpClientTest, ABodyOverTheLimitAbortsTheTransfer) {
  std::promise<std::size_t> stalled;
  std::promise<int> ended;
  LoopbackServer server([&](int fd, const std::string&) { flood(fd, stalled, ended); });
  auto response = send(get(server.url()));
  ASSERT_TRUE(response.ok()) << response.error().message();
  auto body = read(response.value(), 8 * 1024);
  ASSERT_FALSE(body.ok());
  EXPECT_THAT(body.error().message(), HasSubstr("larger than 8192 bytes"));
  int error = ended.get_future().get();
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

// The single 1 MiB line exceeds curl's own per-line limit. Each of the 400 lines is about 1,012
// bytes, well under that limit, but together they come to about 405,000 bytes, above
// kHeaderLimitBytes (262,144).
TEST_F(CurlHttpClientTest, OversizedHeadersFailTheRequest) {
  const std::string one_huge_line = "X-Big: " + std::string(1024 * 1024, 'h') + "\r\n";
  std::string many_lines;
  for (int i = 0; i < 400; ++i) many_lines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
  // Curl refuses one line above 100 KB itself; the client bounds all lines together.
  const std::pair<std::string, std::string> cases[] = {
      {one_huge_line, "The answer from 127.0.0.1 has a header line larger than 100 KB"},
      {many_lines, "The answer from 127.0.0.1 has headers larger than 256 KB"},
  };
  for (const auto& [headers, message] : cases) {
    // The handler captures `headers` by reference, which holds because the server, and with it
    // every connection thread, is destroyed at the end of each iteration.
    LoopbackServer server([&](int fd, const std::string&) {
      send_all(fd, "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 2\r\n\r\n{}");
    });
    auto response = send(get(server.url()));
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message(), StartsWith(message));
  }
}

// The server promises 100,000 bytes and sends a few before closing. With `reset`, SO_LINGER with a
// zero timeout makes the close send a reset instead of a normal close. The response itself
// succeeds because its head arrived whole; only the body read fails.
TEST_F(CurlHttpClientTest, AConnectionThatBreaksMidBodyFailsTheRead) {
  for (bool reset : {false, true}) {
    LoopbackServer server([&](int fd, const std::string&) {
      send_all(fd,
               "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{\"messages\":[");
      if (reset) {
        linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      }
    });
    auto response = send(get(server.url()));
    ASSERT_TRUE(response.ok()) << response.error().message();
    auto body = read(response.value(), 1'000'000);
    ASSERT_FALSE(body.ok()) << "reset " << reset;
    EXPECT_THAT(body.error().message(), StartsWith("The answer from 127.0.0.1 broke off")) << "reset " << reset;
  }
}

// The handler signals once it has the request and then never answers. The cancel is fired on the
// loop only after that, so it stops a request already on the wire. `closed` shows the client also
// dropped the connection.
TEST_F(CurlHttpClientTest, CancelStopsAWaitingRequestAndItsConnection) {
  std::promise<void> received;
  std::promise<void> closed;
  LoopbackServer server([&](int fd, const std::string&) {
    received.set_value();
    wait_for_close(fd);  // never answers
    closed.set_value();
  });
  HttpCancel cancel;
  auto pending =
      boost::asio::co_spawn(loop_.executor(), client_.send(get(server.url()), cancel), boost::asio::use_future);
  received.get_future().get();
  boost::asio::post(loop_.executor(), [cancel]() mutable { cancel.cancel(); });
  auto response = pending.get();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "Request cancelled");
  closed.get_future().get();
}

// The server sends 3 of 1000 promised bytes and then waits, so the spawned read is left waiting
// for the rest until the cancel posted to the loop ends it. `closed` shows the connection went
// too.
TEST_F(CurlHttpClientTest, CancelStopsABodyBeingRead) {
  std::promise<void> closed;
  LoopbackServer server([&](int fd, const std::string&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
    wait_for_close(fd);
    closed.set_value();
  });
  HttpCancel cancel;
  auto response = send(get(server.url()), cancel);
  ASSERT_TRUE(response.ok()) << response.error().message();
  auto reading = boost::asio::co_spawn(loop_.executor(), response.value().body->read(10'000), boost::asio::use_future);
  boost::asio::post(loop_.executor(), [cancel]() mutable { cancel.cancel(); });
  auto body = reading.get();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(), "Request cancelled");
  closed.get_future().get();
}

// A request queued in the instant before the client shuts down (the program quitting while the sync
// asks for a page) still hears that the client was shut down; left unanswered, its coroutine and
// transfer would hold each other forever.
TEST_F(CurlHttpClientTest, ARequestQueuedAsTheClientShutsDownIsAnswered) {
  LoopbackServer server([](int fd, const std::string&) { wait_for_close(fd); });  // never answers
  // Twenty rounds, each with a fresh client, run the shutdown race many times.
  for (int round = 0; round < 20; ++round) {
    auto client = std::make_unique<CurlHttpClient>();
    std::future<Result<HttpResponse>> pending;
    std::promise<void> queued;
    boost::asio::post(loop_.executor(), [&] {
      // `pending` is assigned on the loop. The test thread reads it only after `queued` is set,
      // which happens in a later handler, so the two threads never touch it at once.
      pending = boost::asio::co_spawn(loop_.executor(), client->send(get(server.url())), boost::asio::use_future);
      // Runs right after the request has reached the worker's queue, before the worker wakes for it.
      boost::asio::post(loop_.executor(), [&] {
        client.reset();
        queued.set_value();
      });
    });
    queued.get_future().get();
    // The ten-second bound turns a request left unanswered into a failure instead of a hang.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    auto response = pending.get();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message(), "The HTTP client was shut down") << "round " << round;
  }
}

// An answer that arrived whole but was never read, dropped after its client has shut down (a
// response still held while the program quits): dropping it frees the transfer and the worker.
// The address sanitizer's leak check at exit is what sees the difference.
TEST_F(CurlHttpClientTest, AnUnreadAnswerDroppedAfterTheClientShutDownIsFreed) {
  std::promise<void> answered;
  LoopbackServer server([&](int fd, const std::string&) {
    // 1400 bytes is below the 64 KiB window, so the whole answer can be held without pausing.
    send_all(fd, answer(200, "text/plain", std::string(1400, 'x')));
    answered.set_value();
  });
  auto client = std::make_unique<CurlHttpClient>();
  auto response = run(client->send(get(server.url())));
  ASSERT_TRUE(response.ok()) << response.error().message();
  answered.get_future().get();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker sees the transfer end
  client.reset();
  // The body is dropped on the loop after the client is gone, and get waits for that drop before
  // the test ends.
  boost::asio::post(loop_.executor(), boost::asio::use_future([&response] { response.value().body.reset(); })).get();
}

// The first request is cancelled before it is sent, and the second uses plain http to a
// non-loopback host on the server's port. A connection count of 0 shows neither reached the
// server.
TEST_F(CurlHttpClientTest, RefusesWithoutConnectingWhenCancelledOrNotLoopbackHttp) {
  LoopbackServer server([](int fd, const std::string&) { send_all(fd, answer(200, "text/plain", "hi")); });
  HttpCancel cancelled;
  cancelled.cancel();
  auto early = send(get(server.url()), cancelled);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), "Request cancelled");

  // The URL's text after its last ':' is the port and path, so only the host changes.
  auto plain = send(get("http://192.0.2.1:" + server.url().substr(server.url().rfind(':') + 1)));
  ASSERT_FALSE(plain.ok());
  EXPECT_THAT(plain.error().message(), HasSubstr("in the clear to 192.0.2.1"));
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace veltrin::host
