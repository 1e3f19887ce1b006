#include "core/google/api/timed_request.h"

#include <nlohmann/json.hpp>

#include "core/store/local_store.h"

namespace veltrin::google {

namespace {

// A response body that stays tied to the caller's cancel signal for as long as it lives: the
// caller's cancel reaches the transfer through the attempt's own signal, and the link is removed
// when the body goes away, so a long-lived caller signal does not collect dead listeners.
class LinkedBody final : public HttpBody {
 public:
  LinkedBody(std::unique_ptr<HttpBody> body, HttpCancel caller, std::size_t listener)
      : body_(std::move(body)), caller_(std::move(caller)), listener_(listener) {}
  ~LinkedBody() override {
    body_.reset();
    caller_.remove_listener(listener_);
  }

  Task<Result<std::string>> read(std::size_t limit) override {
    auto text = co_await body_->read(limit);
    if (!text.ok() && caller_.cancelled()) co_return cancelled_error();
    co_return text;
  }
  void abandon() override { body_->abandon(); }

 private:
  std::unique_ptr<HttpBody> body_;
  HttpCancel caller_;
  std::size_t listener_;
};

// One send whose transfer is cancelled by either signal: `attempt` (the time limit's) or `caller`.
Task<Result<HttpResponse>> send_linked(HttpClient& client, HttpRequest request, HttpCancel caller, HttpCancel attempt) {
  const std::size_t listener = caller.on_cancel([attempt]() mutable { attempt.cancel(); });
  auto response = co_await client.send(std::move(request), attempt);
  if (!response.ok()) {
    caller.remove_listener(listener);
    if (caller.cancelled()) co_return cancelled_error();
    co_return response;
  }
  response.value().body = std::make_unique<LinkedBody>(std::move(response.value().body), caller, listener);
  co_return response;
}

Task<Result<std::string>> read_abandoning_on_cancel(std::shared_ptr<HttpBody> body, std::size_t limit,
                                                    HttpCancel signal) {
  const std::size_t listener = signal.on_cancel([body] { body->abandon(); });
  auto text = co_await body->read(limit);
  signal.remove_listener(listener);
  co_return text;
}

void abandon_late_response(Result<HttpResponse> late) {
  if (late.ok() && late.value().body) late.value().body->abandon();
}

}  // namespace

Error cancelled_error() {
  return Error(std::string(kRequestCancelled), ErrorKind::kCancelled);
}

Task<Result<HttpResponse>> timed_request(HttpClient& client, Clock& clock, HttpRequest request, HttpCancel cancel) {
  if (cancel.cancelled()) co_return cancelled_error();
  // Everything the send needs is copied into it: after a time-out it runs on alone until the
  // cancelled transfer reports back.
  auto send = [client = &client, request = std::move(request), cancel](HttpCancel attempt) {
    return send_linked(*client, request, cancel, std::move(attempt));
  };
  co_return co_await with_time_limit(clock, std::move(send), kRequestTimeLimit, std::string(kNoAnswer),
                                     std::function<void(Result<HttpResponse>)>(abandon_late_response));
}

Task<Result<std::string>> read_body_timed(HttpResponse& response, Clock& clock, std::size_t limit) {
  if (!response.body) co_return Error("this answer has no body left to read");
  std::shared_ptr<HttpBody> body(std::move(response.body));
  auto read = [body, limit](HttpCancel signal) { return read_abandoning_on_cancel(body, limit, std::move(signal)); };
  co_return co_await with_time_limit(clock, std::move(read), kRequestTimeLimit, std::string(kNoAnswer));
}

Error api_error(int status, std::string body) {
  std::string message;
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    message = std::to_string(status) + ": " + body;
  } else {
    std::string reason;
    std::string detail;
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
      const auto& error = parsed["error"];
      if (error.contains("errors") && error["errors"].is_array() && !error["errors"].empty() &&
          error["errors"][0].is_object() && error["errors"][0].contains("reason") &&
          error["errors"][0]["reason"].is_string()) {
        reason = error["errors"][0]["reason"].get<std::string>();
      } else if (error.contains("status") && error["status"].is_string()) {
        reason = error["status"].get<std::string>();
      }
      if (error.contains("message") && error["message"].is_string()) detail = error["message"].get<std::string>();
    }
    message =
        reason.empty() ? store::first_characters(body, 300) : reason + " — " + store::first_characters(detail, 240);
  }
  return Error(std::move(message), ErrorKind::kApi, status, std::move(body));
}

}  // namespace veltrin::google
