// A small HTTP/1.1 server on 127.0.0.1 that hands every request to one handler function. It runs
// its own io_context on two threads; the handler may be called from either, so it must guard its
// own state. Delays and dropped connections asked for by the handler's response are carried out
// here without blocking a thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/fake-google/http_message.h"

namespace veltrin::fake_google {

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and starts serving. Returns the bound port, or 0
  // with `error` filled when the port could not be bound.
  std::uint16_t start(std::uint16_t port, std::string& error);
  // Closes the listener and every open connection and joins the threads. Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrin::fake_google
