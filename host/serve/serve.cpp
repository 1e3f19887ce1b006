// The served mode's transport: HTTP for the interface's files and a WebSocket for the bridge, all
// on this thread's io_context, which is also the "main thread" of this mode (the quick commands
// run here). Replies come back from the core loop and the pool; they are posted here, so every
// socket is touched by this thread only and each session's writes go out one at a time.
#include "host/serve/serve.h"

#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "host/bridge.h"
#include "host/serve/access.h"
#include "host/ui_files.h"

namespace veltrin::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxHttpBody = 64 * 1024;

std::string random_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("veltrin: no random numbers for the served mode's secret\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 15];
  }
  return secret;
}

// A connection the server can cut when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;
};

struct Server {
  Server(asio::io_context& io, Bridge& bridge) : io(io), bridge(bridge) {}

  asio::io_context& io;
  Bridge& bridge;
  AccessRules rules;
  bool test_events = false;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGINT, SIGTERM};
  std::list<std::weak_ptr<Connection>> connections;
  bool stopping = false;

  void track(const std::shared_ptr<Connection>& connection) {
    connections.remove_if([](const std::weak_ptr<Connection>& known) { return known.expired(); });
    connections.push_back(connection);
  }

  // Stops accepting and cuts every connection; io.run() returns once their handlers have unwound.
  void stop() {
    if (stopping) return;
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    for (auto& known : connections) {
      if (auto connection = known.lock()) connection->close();
    }
    connections.clear();
  }
};

class BridgeSession : public Connection, public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(Server& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxFrameBytes);
    auto self = shared_from_this();
    ws_.async_accept(request, [self](beast::error_code error) {
      if (error) return;
      self->listener_ = self->server_.bridge.add_listener(self->sender());
      self->read();
    });
  }

  void close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // The reply path handed to the bridge: callable from any thread, it hands the frame to this
  // thread, and does nothing once the session is gone.
  Bridge::Send sender() {
    std::weak_ptr<BridgeSession> weak = weak_from_this();
    asio::io_context* io = &server_.io;
    return [weak, io](std::string frame) {
      asio::post(*io, [weak, frame = std::move(frame)]() mutable {
        if (auto self = weak.lock()) self->queue(std::move(frame));
      });
    };
  }

  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code error, std::size_t) {
      if (error) return self->finish();
      std::string frame = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->server_.bridge.receive(frame, self->sender());
      self->read();
    });
  }

  void queue(std::string frame) {
    if (finished_) return;
    outgoing_.push_back(std::move(frame));
    if (outgoing_.size() == 1) write();
  }

  void write() {
    auto self = shared_from_this();
    ws_.text(true);
    ws_.async_write(asio::buffer(outgoing_.front()), [self](beast::error_code error, std::size_t) {
      if (error) return self->finish();
      self->outgoing_.pop_front();
      if (!self->outgoing_.empty()) self->write();
    });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    outgoing_.clear();
    if (listener_ != 0) server_.bridge.remove_listener(listener_);
    close();
  }

  Server& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outgoing_;
  int listener_ = 0;
  bool finished_ = false;
};

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxHttpBody);
    stream_.expires_after(kHttpTimeout);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->handle(self->parser_->release());
    });
  }

  void close() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  static std::optional<std::string_view> header(const http::request<http::string_body>& request, http::field field) {
    auto found = request.find(field);
    if (found == request.end()) return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
  }

  void handle(http::request<http::string_body> request) {
    std::string_view target(request.target().data(), request.target().size());
    bool upgrade = websocket::is_upgrade(request);
    Access access = check_access(server_.rules, {.target = target,
                                                 .host = header(request, http::field::host).value_or(""),
                                                 .cookie = header(request, http::field::cookie),
                                                 .origin = header(request, http::field::origin),
                                                 .websocket = upgrade});
    if (access == Access::kDenied) return respond(text_response(request, http::status::forbidden, "forbidden\n"), true);

    std::string_view path = target_path(target);
    if (upgrade) {
      if (path != "/bridge") return respond(text_response(request, http::status::not_found, "not found\n"), true);
      auto session = std::make_shared<BridgeSession>(server_, stream_.release_socket());
      server_.track(session);
      session->start(std::move(request));
      return;
    }
    if (path == "/bridge") {
      return respond(text_response(request, http::status::bad_request, "expected a WebSocket upgrade\n"), true);
    }
    if (server_.test_events && path == "/__test/emit" && request.method() == http::verb::post) {
      auto name = query_value(target, "name");
      if (!name || (*name != "toggle-theme" && *name != "sync-now")) {
        return respond(text_response(request, http::status::bad_request, "unknown event\n"), false);
      }
      server_.bridge.emit(*name, Json::object());
      return respond(text_response(request, http::status::no_content, ""), false);
    }
    if (request.method() != http::verb::get) {
      return respond(text_response(request, http::status::method_not_allowed, "method not allowed\n"), false);
    }

    UiFile file = ui_file(path);
    http::response<http::string_body> response(http::status::ok, request.version());
    response.set(http::field::content_type, file.mime_type);
    response.set("Content-Security-Policy", ui_content_security_policy());
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    if (access == Access::kAllowedSetCookie) response.set(http::field::set_cookie, secret_cookie(server_.rules));
    response.keep_alive(request.keep_alive());
    response.body() = std::move(file.body);
    response.prepare_payload();
    respond(std::move(response), false);
  }

  static http::response<http::string_body> text_response(const http::request<http::string_body>& request,
                                                         http::status status, std::string body) {
    http::response<http::string_body> response(status, request.version());
    if (!body.empty()) response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

  void respond(http::response<http::string_body> response, bool close_after) {
    if (close_after) response.keep_alive(false);
    auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
    auto self = shared_from_this();
    http::async_write(stream_, *message, [self, message](beast::error_code error, std::size_t) {
      if (error || !message->keep_alive()) return self->close();
      self->read();
    });
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void accept(Server& server) {
  server.acceptor.async_accept([&server](beast::error_code error, tcp::socket socket) {
    if (server.stopping) return;
    if (!error) {
      // Frames are small and answer keys: sent at once, not held back to be joined with the next
      // (which, with the peer's delayed acknowledgement, cost about 40 ms per quiet key).
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<HttpSession>(server, std::move(socket));
      server.track(session);
      session->read();
    }
    accept(server);
  });
}

}  // namespace

int run_served(HostApp& app, unsigned short port) {
  prepare_folders(app.folders);

  asio::io_context io;
  auto post_to_main = [&io](std::function<void()> work) { asio::post(io, std::move(work)); };
  Bridge bridge(app.table, app.loop, post_to_main);
  if (app.bridge_ready) app.bridge_ready(bridge);

  Server server(io, bridge);
  const char* test_events = std::getenv("VELTRIN_TEST_EVENTS");
  server.test_events = test_events != nullptr && std::string_view(test_events) == "1";

  beast::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  server.acceptor.open(endpoint.protocol(), error);
  if (!error) server.acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) server.acceptor.bind(endpoint, error);
  if (!error) server.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "veltrin: cannot listen on 127.0.0.1:%u: %s\n", port, error.message().c_str());
    return 1;
  }
  server.rules = {.secret = random_secret(), .port = server.acceptor.local_endpoint().port()};

  app.quit = [&io, &server] { asio::post(io, [&server] { server.stop(); }); };
  server.signals.async_wait([&server](beast::error_code error, int) {
    if (!error) server.stop();
  });
  accept(server);

  std::printf("http://127.0.0.1:%u/?secret=%s\n", server.rules.port, server.rules.secret.c_str());
  std::fflush(stdout);

  io.run();
  if (app.before_stop) app.before_stop();

  // Nothing may post to this thread's io_context once it is gone: stop the core loop and the pool
  // (their late replies land in the queue and are dropped with it) before leaving.
  app.loop.stop();
  app.quit = [] {};
  return 0;
}

}  // namespace veltrin::host
