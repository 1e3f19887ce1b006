#include "core/google/api/timed_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/google/api/endpoints.h"
#include "core/google/api/testing/api_fixture.h"

namespace veltrin::google {
namespace {

using testing::Driver;
using ::testing::HasSubstr;
using testing::LoopbackFake;
using testing::RecordingHttpClient;

TEST(ApiError, MessageFollowsTheShapeOfTheBody) {
  std::string long_message;
  for (int i = 0; i < 300; ++i) long_message += "é";
  std::string long_json = R"({"error":"invalid_grant","error_description":")" + std::string(400, 'x') + R"("})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {"reason of the first error", 403,
       R"({"error":{"code":403,"message":"Rate Limit Exceeded","status":"PERMISSION_DENIED",)"
       R"("errors":[{"reason":"userRateLimitExceeded","message":"Rate Limit Exceeded"}]}})",
       "userRateLimitExceeded — Rate Limit Exceeded"},
      {"status when no reason", 404,
       R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})",
       "NOT_FOUND — Requested entity was not found."},
      {"message cut to 240 characters", 400,
       R"({"error":{"status":"INVALID_ARGUMENT","message":")" + long_message + R"("}})",
       "INVALID_ARGUMENT — " + long_message.substr(0, 240 * 2)},
      {"JSON without reason or status", 400, R"({"error":"invalid_grant"})", R"({"error":"invalid_grant"})"},
      {"JSON text cut to 300 characters", 400, long_json, long_json.substr(0, 300)},
      {"text body", 502, "<html>Bad Gateway</html>", "502: <html>Bad Gateway</html>"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Error error = api_error(test.status, test.body);
    EXPECT_EQ(error.message(), test.message);
    EXPECT_EQ(error.kind(), ErrorKind::kApi);
    EXPECT_EQ(error.status(), test.status);
    EXPECT_EQ(error.body(), test.body);
  }
}

TEST(Endpoints, AllAtSetsEveryOrigin) {
  auto endpoints = GoogleEndpoints::all_at("http://127.0.0.1:9");
  for (const auto* origin : {&endpoints.authorization, &endpoints.token, &endpoints.revocation, &endpoints.user_info,
                             &endpoints.gmail, &endpoints.calendar}) {
    EXPECT_EQ(*origin, "http://127.0.0.1:9");
  }
}

// A task that finishes when the test says so, whatever its signal says; it records the signal.
struct HeldTask {
  struct State {
    explicit State(boost::asio::any_io_executor executor)
        : gate(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer gate;
    std::optional<HttpCancel> signal;
    int value = 0;
  };
  std::shared_ptr<State> state;

  static Task<Result<int>> wait(std::shared_ptr<State> state, HttpCancel signal) {
    state->signal = signal;
    boost::system::error_code ignored;
    co_await state->gate.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    co_return state->value;
  }
  auto work() {
    return [state = state](HttpCancel signal) { return wait(state, std::move(signal)); };
  }
  void finish(int value) {
    state->value = value;
    state->gate.cancel();
  }
};

TEST(WithTimeLimit, TaskThatWinsClearsTheLimit) {
  Driver driver;
  HeldTask held{std::make_shared<HeldTask::State>(driver.context.get_executor())};
  auto limited = with_time_limit(driver.clock, held.work(), std::chrono::milliseconds(5000), "too slow");
  auto on_idle = [&] {
    if (!held.state->signal || driver.clock.waiting().empty()) return false;
    held.finish(7);
    return true;
  };
  auto result = driver.run(std::move(limited), on_idle);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 7);
  EXPECT_FALSE(held.state->signal->cancelled());
  driver.settle(std::chrono::milliseconds(1));
  EXPECT_TRUE(driver.clock.waiting().empty());
}

TEST(WithTimeLimit, TaskThatFinishesAtOnceClearsTheLimit) {
  Driver driver;
  auto at_once = [](HttpCancel) -> Task<Result<int>> { co_return 3; };
  auto result = driver.run(with_time_limit(driver.clock, at_once, std::chrono::milliseconds(5000), "too slow"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 3);
  driver.settle(std::chrono::milliseconds(1));
  EXPECT_TRUE(driver.clock.waiting().empty());
}

TEST(WithTimeLimit, LimitThatPassesFailsAndHandsTheLateResultOn) {
  Driver driver;
  HeldTask held{std::make_shared<HeldTask::State>(driver.context.get_executor())};
  std::vector<int> late;
  auto on_late = [&late](Result<int> result) { late.push_back(result.ok() ? result.value() : -1); };
  auto limited = with_time_limit(driver.clock, held.work(), std::chrono::milliseconds(5000), "too slow", on_late);
  auto on_idle = [&] {
    if (driver.clock.waiting() != std::vector<std::int64_t>{5000}) return false;
    driver.clock.advance(4999);
    driver.settle(std::chrono::milliseconds(1));
    EXPECT_FALSE(held.state->signal->cancelled()) << "the limit passed a millisecond early";
    driver.clock.advance(1);
    return true;
  };
  auto result = driver.run(std::move(limited), on_idle);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(result.error().message(), "too slow");
  EXPECT_TRUE(held.state->signal->cancelled());
  EXPECT_TRUE(late.empty());
  held.finish(9);
  driver.settle(std::chrono::milliseconds(5));
  EXPECT_EQ(late, std::vector<int>{9});
}

TEST(WithTimeLimit, AsioCancellationCancelsTheSignal) {
  Driver driver;
  HeldTask held{std::make_shared<HeldTask::State>(driver.context.get_executor())};
  boost::asio::cancellation_signal stop;
  auto future = boost::asio::co_spawn(
      driver.context, with_time_limit(driver.clock, held.work(), std::chrono::milliseconds(5000), "too slow"),
      boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
  driver.settle(std::chrono::milliseconds(5));
  ASSERT_TRUE(held.state->signal.has_value());
  stop.emit(boost::asio::cancellation_type::terminal);
  driver.settle(std::chrono::milliseconds(5));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto result = future.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::kCancelled);
  EXPECT_EQ(result.error().message(), "Request cancelled");
  EXPECT_TRUE(held.state->signal->cancelled());
  EXPECT_TRUE(driver.clock.waiting().empty());
  held.finish(1);
  driver.settle(std::chrono::milliseconds(1));
}

class TimedRequestTest : public ::testing::Test {
 protected:
  HttpRequest profile_request() {
    HttpRequest request;
    request.url = server.origin + "/gmail/v1/users/me/profile";
    request.headers = {{"Authorization", "Bearer " + server.fake.grant_access_token()}};
    return request;
  }
  // True once the fake has seen the profile request (its answer may still be held back).
  bool fake_has_request() { return server.fake.count_requests("GET", "/gmail/v1/users/me/profile") == 1; }

  LoopbackFake server;
  Driver driver;
  RecordingHttpClient http;
};

TEST_F(TimedRequestTest, AnswerArrivesAndItsBodyIsRead) {
  auto work = [&]() -> Task<Result<std::string>> {
    auto sent = co_await timed_request(http, driver.clock, profile_request());
    auto response = VELTRIN_CO_TRY(std::move(sent));
    EXPECT_EQ(response.status, 200);
    co_return co_await read_body_timed(response, driver.clock);
  };
  auto body = driver.run(work());
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_THAT(body.value(), HasSubstr("alex.rivera@example.com"));
  driver.settle(std::chrono::milliseconds(1));
  EXPECT_TRUE(driver.clock.waiting().empty());
}

TEST_F(TimedRequestTest, NoAnswerWithinTheLimitIsATimeOut) {
  server.fake.add_fault(
      {.path_pattern = "/gmail/v1/users/me/profile", .kind = fake_google::FaultRule::Kind::delay, .delay_ms = 60'000});
  auto on_idle = [&] {
    if (!fake_has_request() || driver.clock.waiting() != std::vector<std::int64_t>{120'000}) return false;
    driver.clock.advance(120'000);
    return true;
  };
  auto started = std::chrono::steady_clock::now();
  auto response = driver.run(timed_request(http, driver.clock, profile_request()), on_idle);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "no answer from Google");
  EXPECT_EQ(response.error().kind(), ErrorKind::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(TimedRequestTest, CallerCancelFailsAsCancelled) {
  server.fake.add_fault(
      {.path_pattern = "/gmail/v1/users/me/profile", .kind = fake_google::FaultRule::Kind::delay, .delay_ms = 60'000});
  HttpCancel cancel;
  auto on_idle = [&] {
    if (!fake_has_request() || cancel.cancelled()) return false;
    cancel.cancel();
    return true;
  };
  auto response = driver.run(timed_request(http, driver.clock, profile_request(), cancel), on_idle);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "Request cancelled");
  EXPECT_EQ(response.error().kind(), ErrorKind::kCancelled);
  driver.settle(std::chrono::milliseconds(1));
  EXPECT_TRUE(driver.clock.waiting().empty());
}

TEST_F(TimedRequestTest, AlreadyCancelledSignalSendsNothing) {
  HttpCancel cancel;
  cancel.cancel();
  auto response = driver.run(timed_request(http, driver.clock, profile_request(), cancel));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), ErrorKind::kCancelled);
  EXPECT_EQ(server.fake.count_requests("*", "*"), 0u);
}

TEST_F(TimedRequestTest, CallerCancelAfterTheHeadersStopsTheBody) {
  HttpCancel cancel;
  auto work = [&]() -> Task<Result<std::string>> {
    auto sent = co_await timed_request(http, driver.clock, profile_request(), cancel);
    auto response = VELTRIN_CO_TRY(std::move(sent));
    cancel.cancel();
    co_return co_await read_body_timed(response, driver.clock);
  };
  auto body = driver.run(work());
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().kind(), ErrorKind::kCancelled);
}

// A transport whose answer comes when the test releases it, even after its signal was cancelled
// (the answer's headers were already on their way), with a body that waits until abandoned.
class HeldHttpClient final : public HttpClient {
 public:
  explicit HeldHttpClient(boost::asio::any_io_executor executor)
      : gate_(executor, boost::asio::steady_timer::time_point::max()) {}

  Task<Result<HttpResponse>> send(HttpRequest, HttpCancel cancel = {}) override {
    signal = cancel;
    boost::system::error_code ignored;
    co_await gate_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    HttpResponse response;
    response.status = 200;
    response.body = std::make_unique<StalledBody>(co_await boost::asio::this_coro::executor, fate);
    co_return response;
  }
  void release() { gate_.cancel(); }

  std::optional<HttpCancel> signal;
  std::shared_ptr<testing::BodyFate> fate = std::make_shared<testing::BodyFate>();

 private:
  class StalledBody final : public HttpBody {
   public:
    StalledBody(boost::asio::any_io_executor executor, std::shared_ptr<testing::BodyFate> fate)
        : stall_(executor, boost::asio::steady_timer::time_point::max()), fate_(std::move(fate)) {}
    ~StalledBody() override {
      if (!fate_->read) fate_->abandoned = true;
    }
    Task<Result<std::string>> read(std::size_t) override {
      fate_->read = true;
      boost::system::error_code ignored;
      co_await stall_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      co_return Error("This answer's body was abandoned");
    }
    void abandon() override {
      fate_->abandoned = true;
      stall_.cancel();
    }

   private:
    boost::asio::steady_timer stall_;
    std::shared_ptr<testing::BodyFate> fate_;
  };

  boost::asio::steady_timer gate_;
};

TEST(TimedRequestLate, LateAnswerHasItsBodyAbandonedUnread) {
  Driver driver;
  HeldHttpClient http(driver.context.get_executor());
  auto on_idle = [&] {
    if (!http.signal || driver.clock.waiting().empty()) return false;
    driver.clock.advance(120'000);
    return true;
  };
  HttpRequest request;
  request.url = "http://127.0.0.1:9/gmail/v1/users/me/profile";
  auto response = driver.run(timed_request(http, driver.clock, request), on_idle);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), ErrorKind::kTimeout);
  EXPECT_TRUE(http.signal->cancelled());
  http.release();
  driver.settle(std::chrono::milliseconds(5));
  EXPECT_TRUE(http.fate->abandoned);
  EXPECT_FALSE(http.fate->read);
}

TEST(TimedRequestLate, BodyThatStallsTimesOutAndIsAbandoned) {
  Driver driver;
  HeldHttpClient http(driver.context.get_executor());
  auto work = [&]() -> Task<Result<std::string>> {
    HttpRequest request;
    request.url = "http://127.0.0.1:9/gmail/v1/users/me/profile";
    auto sent = co_await timed_request(http, driver.clock, request);
    auto response = VELTRIN_CO_TRY(std::move(sent));
    co_return co_await read_body_timed(response, driver.clock);
  };
  auto on_idle = [&] {
    if (!http.signal) return false;
    if (!http.fate->read) {
      http.release();
      return true;
    }
    if (driver.clock.waiting() != std::vector<std::int64_t>{120'000}) return false;
    driver.clock.advance(120'000);
    return true;
  };
  auto body = driver.run(work(), on_idle);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(), "no answer from Google");
  EXPECT_EQ(body.error().kind(), ErrorKind::kTimeout);
  driver.settle(std::chrono::milliseconds(5));
  EXPECT_TRUE(http.fate->abandoned);
}

}  // namespace
}  // namespace veltrin::google
