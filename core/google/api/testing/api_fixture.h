// Test support for the Google client: the Google fake served in-process on a loopback port, the
// real curl transport in front of it (wrapped so a test can see which bodies were read and which
// were abandoned), a manual clock, and a driver that runs a coroutine to its end.
//
// The driver moves the manual clock over back-offs and quota pauses by itself whenever nothing
// else can run, but never over a pause as long as a request's time limit: a test that wants a
// time-out says when, through `on_idle`.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/testing/manual_clock.h"
#include "core/google/api/access_tokens.h"
#include "core/google/api/gmail_api.h"
#include "core/google/api/timed_request.h"
#include "core/google/http_client.h"
#include "core/store/testing/store_fixture.h"
#include "host/http/curl_http_client.h"
#include "tools/fake-google/fake_google.h"

namespace veltrin::google::testing {

// What became of one response body.
struct BodyFate {
  bool read = false;       // a read was asked for
  bool abandoned = false;  // abandoned, or destroyed before being read
};

// The real transport, keeping a fate record for every body it hands out.
class RecordingHttpClient final : public HttpClient {
 public:
  Task<Result<HttpResponse>> send(HttpRequest request, HttpCancel cancel = {}) override {
    auto response = co_await inner_.send(std::move(request), std::move(cancel));
    if (response.ok()) {
      fates.push_back(std::make_shared<BodyFate>());
      response.value().body = std::make_unique<Body>(std::move(response.value().body), fates.back());
    }
    co_return response;
  }

  std::vector<std::shared_ptr<BodyFate>> fates;

 private:
  class Body final : public HttpBody {
   public:
    Body(std::unique_ptr<HttpBody> inner, std::shared_ptr<BodyFate> fate)
        : inner_(std::move(inner)), fate_(std::move(fate)) {}
    ~Body() override {
      if (!fate_->read) fate_->abandoned = true;
    }
    Task<Result<std::string>> read(std::size_t limit) override {
      fate_->read = true;
      co_return co_await inner_->read(limit);
    }
    void abandon() override {
      fate_->abandoned = true;
      inner_->abandon();
    }

   private:
    std::unique_ptr<HttpBody> inner_;
    std::shared_ptr<BodyFate> fate_;
  };

  host::CurlHttpClient inner_;
};

class Driver {
 public:
  Driver() : work_(boost::asio::make_work_guard(context)) {}

  // Runs `task` on the context until it finishes. While nothing can run, `on_idle` may act (and
  // returns true when it did); otherwise the clock is moved to the next pause shorter than a time
  // limit, and otherwise the driver waits briefly for the transport.
  template <class T>
  T run(Task<T> task, std::function<bool()> on_idle = {}) {
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the task did not finish");
      if (context.poll() > 0) continue;
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      if (on_idle && on_idle()) continue;
      if (auto due = clock.next_due(kRequestTimeLimit.count() - 1)) {
        clock.advance(*due);
        continue;
      }
      context.run_one_for(std::chrono::milliseconds(5));
    }
    return future.get();
  }

  // Runs whatever is ready without advancing the clock, for at most `real` time.
  void settle(std::chrono::milliseconds real = std::chrono::milliseconds(50)) { context.run_for(real); }

  boost::asio::io_context context;
  veltrin::testing::ManualClock clock;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

// The fake on an ephemeral loopback port.
struct LoopbackFake {
  LoopbackFake() {
    auto started = fake.start();
    if (!started.ok()) throw std::runtime_error(started.error().message());
    origin = started.value();
  }
  fake_google::FakeGoogle fake;
  std::string origin;
};

// Access tokens straight from the fake, counting refreshes. A test may plant a token the fake does
// not know (to draw a 401) or make the next fetches fail.
class FakeAccessTokens final : public AccessTokens {
 public:
  explicit FakeAccessTokens(fake_google::FakeGoogle& fake) : fake_(fake) {}

  Task<Result<std::string>> access_token() override {
    ++fetches;
    if (failures_left > 0) {
      --failures_left;
      co_return failure;
    }
    if (token.empty()) {
      token = fake_.grant_access_token();
      ++refreshes;
    }
    co_return token;
  }
  void mark_expired() override {
    token.clear();
    ++expired_marks;
  }

  std::string token;
  int fetches = 0;
  int refreshes = 0;
  int expired_marks = 0;
  int failures_left = 0;
  Error failure{"could not reach the token endpoint"};

 private:
  fake_google::FakeGoogle& fake_;
};

// Everything a request-wrapper test needs, with a bound account `a1` and a random source that
// always answers 7, so back-off waits are exact.
struct ApiRig {
  explicit ApiRig(std::int64_t gmail_units_per_minute = kQuotaUnitsPerMinute)
      : tokens(server.fake),
        api(http, driver.clock, stores.store, tokens, endpoints(server.origin, gmail_units_per_minute),
            [](int) { return 7; }),
        gmail(api) {
    stores.bind("a1");
  }
  static GoogleEndpoints endpoints(const std::string& origin, std::int64_t gmail_units_per_minute) {
    auto endpoints = GoogleEndpoints::all_at(origin);
    endpoints.gmail_units_per_minute = gmail_units_per_minute;
    return endpoints;
  }

  std::string gmail_url(const std::string& path) const { return server.origin + "/gmail/v1/users/me/" + path; }
  std::size_t count(const std::string& method, const std::string& path) const {
    return server.fake.count_requests(method, path);
  }
  static fake_google::FaultRule fault(std::string method, std::string path, fake_google::FaultRule::Kind kind,
                                      int status = 503, std::string reason = "backendError", int times = 1) {
    fake_google::FaultRule rule;
    rule.method = std::move(method);
    rule.path_pattern = std::move(path);
    rule.kind = kind;
    rule.status = status;
    rule.reason = std::move(reason);
    rule.times = times;
    if (kind == fake_google::FaultRule::Kind::delay) rule.delay_ms = 60'000;
    return rule;
  }
  // An idle hook that lets a request's time limit pass once the fake has seen `count` requests
  // matching `method` and `path`.
  std::function<bool()> time_out_after(std::string method, std::string path, std::size_t requests = 1) {
    return [this, method, path, requests] {
      auto waiting = driver.clock.waiting();
      if (count(method, path) < requests || waiting.empty() || waiting.front() != kRequestTimeLimit.count()) {
        return false;
      }
      driver.clock.advance(kRequestTimeLimit.count());
      return true;
    };
  }

  LoopbackFake server;
  store::testing::StoreFixture stores;
  Driver driver;
  RecordingHttpClient http;
  FakeAccessTokens tokens;
  GoogleApi api;
  GmailApi gmail;
};

}  // namespace veltrin::google::testing
