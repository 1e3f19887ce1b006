#include "core/google/api/gmail_api.h"

#include "core/base/json_text.h"
#include "core/google/api/timed_request.h"

namespace veltrin::google {

namespace {

// Percent-encodes everything but RFC 3986's unreserved characters, for a path segment or a query
// value.
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// Builds "?a=1&b=2" from name/value pairs in order (empty when there are none).
std::string query_string(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string query;
  for (const auto& [name, value] : parameters) {
    query += query.empty() ? '?' : '&';
    query += name + "=" + encode(value);
  }
  return query;
}

RequestOptions json_body(std::string method, const nlohmann::json& body) {
  RequestOptions options;
  options.method = std::move(method);
  options.headers = {{"Content-Type", "application/json"}};
  options.body = body.dump();
  return options;
}

RequestOptions without_body(std::string method) {
  RequestOptions options;
  options.method = std::move(method);
  return options;
}

nlohmann::json raw_message(const std::string& raw, const std::string& thread_id) {
  nlohmann::json message = {{"raw", raw}};
  if (!thread_id.empty()) message["threadId"] = thread_id;
  return message;
}

}  // namespace

std::string GmailApi::url(const std::string& path) const {
  return api_.endpoints().gmail + "/gmail/v1/users/me/" + path;
}

Task<Result<void>> GmailApi::unparsed(std::string url, RequestOptions options) {
  auto answered = co_await api_.request(std::move(url), std::move(options));
  auto response = VELTRIN_CO_TRY(std::move(answered));
  // The answer is not needed, but reading its few bytes keeps the connection for the next call,
  // which abandoning it would not. A failed read changes nothing about the result.
  auto ignored = co_await read_body_timed(response, api_.clock(), 1 << 20);
  (void)ignored;
  co_return Result<void>();
}

Task<Result<nlohmann::json>> GmailApi::list_messages(ListMessagesQuery query) {
  std::vector<std::pair<std::string, std::string>> parameters = {
      {"maxResults", std::to_string(query.max_results)},
      {"includeSpamTrash", query.include_spam_trash ? "true" : "false"}};
  if (!query.q.empty()) parameters.emplace_back("q", query.q);
  if (!query.page_token.empty()) parameters.emplace_back("pageToken", query.page_token);
  for (const auto& label : query.label_ids) parameters.emplace_back("labelIds", label);
  RequestOptions get;
  co_return co_await api_.requestJson(url("messages" + query_string(parameters)), std::move(get));
}

Task<Result<nlohmann::json>> GmailApi::get_message(std::string id, std::string format) {
  const std::string path = "messages/" + encode(id) + "?format=" + encode(format);
  RequestOptions get;
  co_return co_await api_.requestJson(url(path), std::move(get));
}

Task<Result<std::string>> GmailApi::get_message_text(std::string id, std::string format) {
  const std::string path = "messages/" + encode(id) + "?format=" + encode(format);
  RequestOptions get;
  co_return co_await api_.requestText(url(path), std::move(get));
}

Task<Result<nlohmann::json>> GmailApi::list_labels() {
  RequestOptions get;
  auto answered = co_await api_.requestJson(url("labels"), std::move(get));
  auto labels = VELTRIN_CO_TRY(std::move(answered));
  if (labels.is_object() && labels.contains("labels") && labels["labels"].is_array()) co_return labels["labels"];
  co_return nlohmann::json::array();
}

Task<Result<nlohmann::json>> GmailApi::create_label(std::string name) {
  nlohmann::json body = {{"name", name}, {"labelListVisibility", "labelShow"}, {"messageListVisibility", "show"}};
  co_return co_await api_.requestJson(url("labels"), json_body("POST", body));
}

Task<Result<nlohmann::json>> GmailApi::profile() {
  RequestOptions get;
  co_return co_await api_.requestJson(url("profile"), std::move(get));
}

Task<Result<nlohmann::json>> GmailApi::history_page(std::string start_history_id, std::string page_token) {
  std::vector<std::pair<std::string, std::string>> parameters = {{"startHistoryId", start_history_id}};
  if (!page_token.empty()) parameters.emplace_back("pageToken", page_token);
  RequestOptions get;
  co_return co_await api_.requestJson(url("history" + query_string(parameters)), std::move(get));
}

Task<Result<nlohmann::json>> GmailApi::modify_message(std::string id, std::vector<std::string> add_label_ids,
                                                      std::vector<std::string> remove_label_ids) {
  nlohmann::json body = {{"addLabelIds", add_label_ids}, {"removeLabelIds", remove_label_ids}};
  co_return co_await api_.requestJson(url("messages/" + encode(id) + "/modify"), json_body("POST", body));
}

Task<Result<void>> GmailApi::trash_message(std::string id) {
  co_return co_await unparsed(url("messages/" + encode(id) + "/trash"), without_body("POST"));
}

Task<Result<void>> GmailApi::untrash_message(std::string id) {
  co_return co_await unparsed(url("messages/" + encode(id) + "/untrash"), without_body("POST"));
}

Task<Result<nlohmann::json>> GmailApi::send_raw(std::string raw, std::string thread_id) {
  co_return co_await api_.requestJson(url("messages/send"), json_body("POST", raw_message(raw, thread_id)),
                                      RequestMode::kWrite);
}

Task<Result<nlohmann::json>> GmailApi::create_draft(std::string raw, std::string thread_id) {
  nlohmann::json body = {{"message", raw_message(raw, thread_id)}};
  co_return co_await api_.requestJson(url("drafts"), json_body("POST", body), RequestMode::kWrite);
}

Task<Result<nlohmann::json>> GmailApi::update_draft(std::string draft_id, std::string raw, std::string thread_id) {
  nlohmann::json body = {{"id", draft_id}, {"message", raw_message(raw, thread_id)}};
  co_return co_await api_.requestJson(url("drafts/" + encode(draft_id)), json_body("PUT", body));
}

Task<Result<nlohmann::json>> GmailApi::send_draft(std::string draft_id) {
  nlohmann::json body = {{"id", draft_id}};
  co_return co_await api_.requestJson(url("drafts/send"), json_body("POST", body), RequestMode::kWrite);
}

Task<Result<void>> GmailApi::delete_draft(std::string draft_id) {
  co_return co_await unparsed(url("drafts/" + encode(draft_id)), without_body("DELETE"));
}

Task<Result<nlohmann::json>> GmailApi::list_drafts() {
  nlohmann::json drafts = nlohmann::json::array();
  std::string page_token;
  do {
    std::vector<std::pair<std::string, std::string>> parameters = {{"maxResults", "500"}};
    if (!page_token.empty()) parameters.emplace_back("pageToken", page_token);
    RequestOptions get;
    auto answered = co_await api_.requestJson(url("drafts" + query_string(parameters)), std::move(get));
    auto page = VELTRIN_CO_TRY(std::move(answered));
    if (page.contains("drafts") && page["drafts"].is_array()) {
      for (auto& draft : page["drafts"]) drafts.push_back(std::move(draft));
    }
    page_token = page.contains("nextPageToken") && page["nextPageToken"].is_string()
                     ? page["nextPageToken"].get<std::string>()
                     : std::string();
  } while (!page_token.empty());
  co_return drafts;
}

Task<Result<nlohmann::json>> GmailApi::get_attachment(std::string message_id, std::string attachment_id) {
  const std::string path = "messages/" + encode(message_id) + "/attachments/" + encode(attachment_id);
  RequestOptions get;
  co_return co_await api_.requestJson(url(path), std::move(get));
}

Task<Result<nlohmann::json>> GmailApi::get_vacation() {
  RequestOptions get;
  co_return co_await api_.requestJson(url("settings/vacation"), std::move(get));
}

Task<Result<nlohmann::json>> GmailApi::put_vacation(nlohmann::json settings) {
  co_return co_await api_.requestJson(url("settings/vacation"), json_body("PUT", settings));
}

Task<Result<std::string>> GmailApi::signature() {
  RequestOptions get;
  auto answered = co_await api_.requestJson(url("settings/sendAs"), std::move(get));
  auto send_as = VELTRIN_CO_TRY(std::move(answered));
  if (send_as.is_object() && send_as.contains("sendAs") && send_as["sendAs"].is_array()) {
    for (const auto& entry : send_as["sendAs"]) {
      if (entry.is_object() && entry.value("isPrimary", false) == true) {
        co_return json_text(entry, "signature");
      }
    }
  }
  co_return std::string();
}

}  // namespace veltrin::google
