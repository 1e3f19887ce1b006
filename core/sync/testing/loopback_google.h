// The sync's way to the Google fake for tests and benchmarks: the real curl transport, watched so
// a driver can tell when nothing is on the wire, and access tokens straight from the fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/google/api/access_tokens.h"
#include "core/google/http_client.h"
#include "host/http/curl_http_client.h"
#include "tools/fake-google/fake_google.h"

namespace veltrin::sync::testing {

// The real transport, counting the sends and body reads in flight.
class WireWatchingHttpClient final : public google::HttpClient {
 public:
  Task<Result<google::HttpResponse>> send(google::HttpRequest request, google::HttpCancel cancel = {}) override {
    ++sent_;
    OnWire mark(on_wire_);
    auto sending = inner_.send(std::move(request), std::move(cancel));
    auto response = co_await std::move(sending);
    if (response.ok() && response.value().body) {
      response.value().body = std::make_unique<Body>(std::move(response.value().body), on_wire_);
    }
    co_return response;
  }

  // Requests sent and not answered, plus body reads not finished.
  int on_wire() const { return *on_wire_; }
  // Requests sent so far.
  std::int64_t sent() const { return sent_; }

 private:
  // Counts one piece of work on the wire for as long as it lives.
  struct OnWire {
    explicit OnWire(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
    ~OnWire() { --*count_; }
    OnWire(const OnWire&) = delete;
    OnWire& operator=(const OnWire&) = delete;
    std::shared_ptr<int> count_;
  };

  class Body final : public google::HttpBody {
   public:
    Body(std::unique_ptr<google::HttpBody> inner, std::shared_ptr<int> on_wire)
        : inner_(std::move(inner)), on_wire_(std::move(on_wire)) {}
    Task<Result<std::string>> read(std::size_t limit) override {
      OnWire mark(on_wire_);
      auto reading = inner_->read(limit);
      co_return co_await std::move(reading);
    }
    void abandon() override { inner_->abandon(); }

   private:
    std::unique_ptr<google::HttpBody> inner_;
    std::shared_ptr<int> on_wire_;
  };

  std::shared_ptr<int> on_wire_ = std::make_shared<int>(0);
  std::int64_t sent_ = 0;
  host::CurlHttpClient inner_;
};

// Access tokens straight from the fake, taken again before the fake's hour runs out, as the
// sign-in does with a token close to its expiry; long simulated runs outlive many tokens.
class RenewingAccessTokens final : public google::AccessTokens {
 public:
  explicit RenewingAccessTokens(fake_google::FakeGoogle& fake) : fake_(fake) {}
  Task<Result<std::string>> access_token() override {
    const std::int64_t now = fake_.clock().now_ms();
    if (token_.empty() || now - granted_at_ > kRenewAfterMs) {
      token_ = fake_.grant_access_token();
      granted_at_ = now;
    }
    co_return token_;
  }
  void mark_expired() override { token_.clear(); }

 private:
  static constexpr std::int64_t kRenewAfterMs = 50 * 60 * 1000;
  fake_google::FakeGoogle& fake_;
  std::string token_;
  std::int64_t granted_at_ = 0;
};

}  // namespace veltrin::sync::testing
