#include "tools/fake-google/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/ascii.h"

namespace veltrin::fake_google {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct HttpServer::Impl {
  Handler handler;
  asio::io_context io{2};
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::mutex sockets_mutex;
  std::set<std::shared_ptr<tcp::socket>> sockets;
  bool running = false;

  static HttpRequest to_request(const http::request<http::string_body>& message) {
    HttpRequest request;
    request.method = std::string(message.method_string());
    split_target(std::string(message.target()), request);
    for (const auto& field : message) {
      request.headers[to_ascii_lower(field.name_string())] = std::string(field.value());
    }
    request.body = message.body();
    return request;
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(*socket, buffer, parser, asio::use_awaitable);
        auto message = parser.release();
        HttpResponse answer = handler(to_request(message));
        if (answer.delay_ms > 0) {
          asio::steady_timer timer(co_await asio::this_coro::executor);
          timer.expires_after(std::chrono::milliseconds(answer.delay_ms));
          co_await timer.async_wait(asio::use_awaitable);
        }
        if (answer.fate != ConnectionFate::answer) break;
        http::response<http::string_body> reply{static_cast<http::status>(answer.status), message.version()};
        reply.set(http::field::server, "fake-google");
        reply.set(http::field::content_type, answer.content_type);
        for (const auto& [name, value] : answer.headers) reply.set(name, value);
        reply.body() = std::move(answer.body);
        reply.keep_alive(message.keep_alive());
        reply.prepare_payload();
        co_await http::async_write(*socket, reply, asio::use_awaitable);
        if (!message.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // A closed or broken connection ends this session; nothing else is affected.
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    std::lock_guard lock(sockets_mutex);
    sockets.erase(socket);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code error;
      co_await acceptor->async_accept(*socket, asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        if (!acceptor->is_open()) co_return;
        continue;
      }
      socket->set_option(tcp::no_delay(true), error);
      {
        std::lock_guard lock(sockets_mutex);
        sockets.insert(socket);
      }
      asio::co_spawn(io, serve(socket), asio::detached);
    }
  }
};

HttpServer::HttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

HttpServer::~HttpServer() {
  stop();
}

std::uint16_t HttpServer::start(std::uint16_t port, std::string& error) {
  try {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen();
  } catch (const std::exception& failure) {
    error = failure.what();
    impl_->acceptor.reset();
    return 0;
  }
  std::uint16_t bound = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->running = true;
  for (int i = 0; i < 2; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
  return bound;
}

void HttpServer::stop() {
  if (!impl_ || !impl_->running) return;
  impl_->running = false;
  asio::post(impl_->io, [this] {
    boost::system::error_code ignored;
    impl_->acceptor->close(ignored);
    std::lock_guard lock(impl_->sockets_mutex);
    for (const auto& socket : impl_->sockets) socket->close(ignored);
  });
  // Sessions waiting out an injected delay hold a timer; stopping the context cancels them.
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
}

}  // namespace veltrin::fake_google
