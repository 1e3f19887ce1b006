// The HTTP transport the Google client sends its requests through. The core sees only this
// interface; the host implements it over its own HTTP stack.
//
// A request yields a response as soon as the status line and headers have arrived, so that the
// caller can look at the status and `Content-Type` and then decide whether the body is worth
// reading at all. The body is read on demand, within a byte limit, or abandoned: destroying an
// unread body (or calling `abandon`) aborts the transfer, so a body nobody reads is never buffered
// beyond a small window. Redirects are handed to the caller and never followed.
//
// All calls are coroutines on the core loop and none of them blocks it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::google {

inline constexpr std::string_view kRequestCancelled = "Request cancelled";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
};

// A cancel signal shared between whoever limits a request and the request itself. Copies share one
// signal. Cancelling makes a pending `send` or `read` fail at once with "Request cancelled" and
// aborts the transfer; anything started with an already cancelled signal fails the same way.
// Used on the core loop only.
class HttpCancel {
 public:
  HttpCancel() : state_(std::make_shared<State>()) {}

  void cancel() {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // A listener may remove itself while running, so run from a moved-out list.
    auto listeners = std::move(state_->listeners);
    for (auto& [id, listener] : listeners) listener();
  }
  bool cancelled() const { return state_->cancelled; }

  // For implementations: `listener` runs once when the signal is cancelled, unless removed first.
  std::size_t on_cancel(std::function<void()> listener) {
    state_->listeners.emplace_back(++state_->next_id, std::move(listener));
    return state_->next_id;
  }
  void remove_listener(std::size_t id) {
    std::erase_if(state_->listeners, [id](const auto& entry) { return entry.first == id; });
  }

 private:
  struct State {
    bool cancelled = false;
    std::size_t next_id = 0;
    std::vector<std::pair<std::size_t, std::function<void()>>> listeners;
  };
  std::shared_ptr<State> state_;
};

// The body of one response. Destroying it without reading the whole body abandons it.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Reads the whole body. Fails when it is longer than `limit` bytes (and then abandons the rest),
  // when the connection breaks before its end, or when the request's signal is cancelled.
  virtual Task<Result<std::string>> read(std::size_t limit) = 0;
  // Stops the transfer without reading further; later reads fail.
  virtual void abandon() = 0;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case, in the order received
  std::unique_ptr<HttpBody> body;

  // The value of the first header named `name` (any case), or empty.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return {};
  }
  std::string content_type() const { return header("content-type"); }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends `request` and completes once the response headers have arrived. The signal stays bound
  // to the transfer while its body is read. Plain `http` is accepted only for loopback hosts.
  virtual Task<Result<HttpResponse>> send(HttpRequest request, HttpCancel cancel = {}) = 0;
};

}  // namespace veltrin::google
