// The authenticated request wrapper every Google call goes through, and the thin Gmail operations
// on top of it. The wrapper adds the access token, limits each attempt to 120 seconds, retries what
// is safe to retry, pauses an account's Gmail requests while Gmail reports rate limiting, recognises
// a captive network portal, and never repeats a write whose outcome is unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/api/access_tokens.h"
#include "core/google/api/endpoints.h"
#include "core/google/api/request_rules.h"
#include "core/google/http_client.h"
#include "core/store/local_store.h"

namespace veltrin::google {

struct RequestOptions {
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;
  // Cancelling it fails the request with "Request cancelled" (ErrorKind::kCancelled); a write
  // already under way is reported as unconfirmed instead, since it may have reached Google.
  HttpCancel cancel;
};

class GoogleApi {
 public:
  // `random_below(n)` returns a whole number in [0, n); tests pass a fixed one.
  GoogleApi(HttpClient& http, Clock& clock, store::Store& store, AccessTokens& tokens, GoogleEndpoints endpoints,
            std::function<int(int)> random_below = {});

  // `budget`: further attempts a read may make after server errors and rate limits.
  Task<Result<HttpResponse>> request(std::string url, RequestOptions options, RequestMode mode = RequestMode::kRead,
                                     int budget = kNormalBudget);
  Task<Result<nlohmann::json>> requestJson(std::string url, RequestOptions options,
                                           RequestMode mode = RequestMode::kRead, int budget = kNormalBudget);
  // The answer's body unparsed, for a caller that reads it elsewhere with `parse_answer`: a large
  // answer then costs the core loop no parsing.
  Task<Result<std::string>> requestText(std::string url, RequestOptions options, RequestMode mode = RequestMode::kRead,
                                        int budget = kNormalBudget);

  // 1 without a recent rate-limit answer, else 2, 4 or 8.
  int slowdown_multiplier();
  // Milliseconds to wait before the next background page of `cost` quota units, `spent_ms` already
  // spent on it; 0 while a fetch the user asked for is under way.
  std::int64_t page_spacing(int cost, std::int64_t spent_ms, bool user_fetch_running);

  const GoogleEndpoints& endpoints() const { return endpoints_; }
  Clock& clock() { return clock_; }

 private:
  QuotaState& quota(std::int64_t epoch);
  bool is_gmail_url(const std::string& url) const;
  // The part of a Gmail URL after `/gmail/v1/users/me/`, without the query.
  std::string_view gmail_path(std::string_view url) const;
  // The error to pass on after a failed connection or token fetch, or nothing after waiting for
  // another attempt.
  // Carries out the decision after a failure with no answer: the error to end with, or nothing
  // when another attempt follows (after its wait).
  Task<std::optional<Error>> after_failure(Error failure, int& attempt, RequestMode mode, bool request_sent,
                                           const HttpCancel& cancel);

  HttpClient& http_;
  Clock& clock_;
  store::Store& store_;
  AccessTokens& tokens_;
  GoogleEndpoints endpoints_;
  std::function<int(int)> random_below_;
  std::map<std::int64_t, QuotaState> quota_;  // by account epoch
};

struct ListMessagesQuery {
  int max_results = 500;
  bool include_spam_trash = false;
  std::string q;  // empty: none
  std::string page_token;
  std::vector<std::string> label_ids;
};

// One method per Gmail endpoint the client uses. Results are Gmail's JSON as it came, except where
// noted.
class GmailApi {
 public:
  explicit GmailApi(GoogleApi& api) : api_(api) {}

  Task<Result<nlohmann::json>> list_messages(ListMessagesQuery query);
  Task<Result<nlohmann::json>> get_message(std::string id, std::string format = "full");
  // The message resource as Gmail's text, to be read with `parse_answer` off the core loop.
  Task<Result<std::string>> get_message_text(std::string id, std::string format = "full");
  Task<Result<nlohmann::json>> list_labels();  // the `labels` array, [] when absent
  Task<Result<nlohmann::json>> create_label(std::string name);
  Task<Result<nlohmann::json>> profile();
  Task<Result<nlohmann::json>> history_page(std::string start_history_id, std::string page_token = {});
  Task<Result<nlohmann::json>> modify_message(std::string id, std::vector<std::string> add_label_ids,
                                              std::vector<std::string> remove_label_ids);
  Task<Result<void>> trash_message(std::string id);
  Task<Result<void>> untrash_message(std::string id);
  Task<Result<nlohmann::json>> send_raw(std::string raw, std::string thread_id = {});      // write mode
  Task<Result<nlohmann::json>> create_draft(std::string raw, std::string thread_id = {});  // write mode
  Task<Result<nlohmann::json>> update_draft(std::string draft_id, std::string raw, std::string thread_id = {});
  Task<Result<nlohmann::json>> send_draft(std::string draft_id);  // write mode
  Task<Result<void>> delete_draft(std::string draft_id);
  Task<Result<nlohmann::json>> list_drafts();  // every draft stub, all pages
  Task<Result<nlohmann::json>> get_attachment(std::string message_id, std::string attachment_id);
  Task<Result<nlohmann::json>> get_vacation();
  Task<Result<nlohmann::json>> put_vacation(nlohmann::json settings);
  Task<Result<std::string>> signature();  // the primary send-as entry's signature, or empty

 private:
  std::string url(const std::string& path) const;
  // A request whose answer is not parsed.
  Task<Result<void>> unparsed(std::string url, RequestOptions options);

  GoogleApi& api_;
};

// An answer's body read as JSON. A body that is not JSON is a content error, or for a write an
// unconfirmed one. Pure: callable on any thread.
Result<nlohmann::json> parse_answer(const std::string& body, RequestMode mode = RequestMode::kRead);

// True for an API error whose status is 404 or 410: the object is gone.
bool is_gone(const Error& error);

// Runs `operation` and turns its failure with status 404 or 410 into "gone": an empty optional,
// or for an operation without a result `false` (and `true` when it succeeded). Any other failure
// passes through.
template <class T>
Task<Result<std::optional<T>>> tolerate_gone(Task<Result<T>> operation) {
  auto result = co_await std::move(operation);
  if (result.ok()) co_return std::optional<T>(std::move(result).value());
  if (is_gone(result.error())) co_return std::optional<T>();
  co_return std::move(result).error();
}
Task<Result<bool>> tolerate_gone(Task<Result<void>> operation);

}  // namespace veltrin::google
