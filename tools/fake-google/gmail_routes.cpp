// Gmail v1 under /gmail/v1/users/me: the methods the client calls, answered from the mailbox.
#include <algorithm>

#include "core/base/ascii.h"
#include "tools/fake-google/fake_state.h"
#include "tools/fake-google/gmail_resources.h"
#include "tools/fake-google/google_error.h"
#include "tools/fake-google/search_query.h"

namespace veltrin::fake_google {

namespace {

bool read_json(const HttpRequest& request, nlohmann::json& body) {
  if (request.body.empty()) {
    body = nlohmann::json::object();
    return true;
  }
  body = nlohmann::json::parse(request.body, nullptr, false);
  return !body.is_discarded() && body.is_object();
}

HttpResponse invalid_json() {
  return bad_request("Invalid JSON payload received.", "parseError");
}

// maxResults: `fallback` when absent; false for a value out of 1..limit.
bool read_page_size(const HttpRequest& request, int fallback, int limit, int& size) {
  auto text = request.param("maxResults");
  if (!text) {
    size = fallback;
    return true;
  }
  if (text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 9) {
    return false;
  }
  size = std::stoi(*text);
  if (size < 1) return false;
  size = std::min(size, limit);
  return true;
}

std::string position_token(std::int64_t negated_date, const std::string& id) {
  return base64url_encode("p:" + std::to_string(negated_date) + ":" + id);
}

bool read_position_token(const std::string& token, std::pair<std::int64_t, std::string>& position) {
  std::string text;
  if (!base64url_decode(token, text) || text.rfind("p:", 0) != 0) return false;
  std::size_t colon = text.find(':', 2);
  if (colon == std::string::npos) return false;
  try {
    position = {std::stoll(text.substr(2, colon - 2)), text.substr(colon + 1)};
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string index_token(std::size_t index) {
  return base64url_encode("i:" + std::to_string(index));
}

bool read_index_token(const std::string& token, std::size_t& index) {
  std::string text;
  if (!base64url_decode(token, text) || text.rfind("i:", 0) != 0) return false;
  if (text.size() < 3 || text.find_first_not_of("0123456789", 2) != std::string::npos) return false;
  index = std::stoull(text.substr(2));
  return true;
}

// The message a raw text describes, ready for Mailbox::add.
Result<StoredMessage> message_from_raw(const nlohmann::json& holder, std::int64_t now_ms) {
  if (!holder.is_object() || !holder.contains("raw") || !holder["raw"].is_string()) {
    return Error("'raw' RFC822 payload message string or uploading message via /upload/* URL required");
  }
  std::string raw;
  if (!base64url_decode(holder["raw"].get<std::string>(), raw) || raw.empty()) {
    return Error("Invalid value for ByteString: raw");
  }
  StoredMessage message;
  message.raw = std::move(raw);
  message.summary = parse_raw_message(message.raw, "")->summary;
  message.size_estimate = static_cast<std::int64_t>(message.raw.size());
  message.internal_date = now_ms;
  return message;
}

bool has_recipients(const MessageSummary& summary) {
  return !summary.to.empty() || !summary.cc.empty() || !summary.bcc.empty();
}

// Gmail completes what the sender left out: a Message-ID and a From of the account.
void complete_outgoing(StoredMessage& message, const Mailbox& mailbox, std::uint64_t serial) {
  std::string prefix;
  if (message.summary.message_id.empty()) {
    message.summary.message_id = "fake." + std::to_string(serial) + "@mail.gmail.com";
    prefix += "Message-ID: <" + message.summary.message_id + ">\r\n";
  }
  if (message.summary.from.empty()) {
    message.summary.from = mailbox.display_name() + " <" + mailbox.email_address() + ">";
    prefix += "From: " + message.summary.from + "\r\n";
  }
  message.raw = prefix + message.raw;
  message.size_estimate = static_cast<std::int64_t>(message.raw.size());
}

std::vector<std::string> sent_labels(const StoredMessage& message, const Mailbox& mailbox) {
  std::vector<std::string> labels = {"SENT"};
  std::string recipients = to_ascii_lower(message.summary.to + "," + message.summary.cc + "," + message.summary.bcc);
  if (recipients.find(mailbox.email_address()) != std::string::npos) {
    labels.push_back("INBOX");
    labels.push_back("UNREAD");
  }
  return labels;
}

struct Context {
  FakeGoogle::State& state;
  Mailbox& mailbox;
  const HttpRequest& request;
  std::int64_t now() const { return state.clock->now_ms(); }
};

HttpResponse list_messages(Context& context) {
  const HttpRequest& request = context.request;
  int page_size = 0;
  if (!read_page_size(request, 100, 500, page_size)) return bad_request("Invalid maxResults");
  auto query = SearchQuery::parse(request.param("q").value_or(""));
  if (!query.ok()) return bad_request(query.error().message(), "invalidArgument");
  std::vector<std::string> label_ids = request.params("labelIds");
  bool include_spam_trash =
      request.param("includeSpamTrash").value_or("false") == "true" || query.value().reaches_spam_or_trash();
  for (const auto& id : label_ids) {
    if (id == "SPAM" || id == "TRASH") include_spam_trash = true;
  }
  const auto& order = context.mailbox.order();
  auto cursor = order.begin();
  if (auto token = request.param("pageToken"); token && !token->empty()) {
    std::pair<std::int64_t, std::string> position;
    if (!read_position_token(*token, position)) return bad_request("Invalid pageToken");
    cursor = order.upper_bound(position);
  }
  nlohmann::json messages = nlohmann::json::array();
  std::string next_token;
  std::pair<std::int64_t, std::string> last_returned;
  std::int64_t now = context.now();
  for (; cursor != order.end(); ++cursor) {
    const StoredMessage* message = context.mailbox.find(cursor->second);
    if (!include_spam_trash && (message->labels.count("SPAM") || message->labels.count("TRASH"))) {
      continue;
    }
    bool labelled = std::all_of(label_ids.begin(), label_ids.end(),
                                [&](const std::string& id) { return message->labels.count(id) > 0; });
    if (!labelled || !query.value().matches(*message, context.mailbox, now)) continue;
    if (static_cast<int>(messages.size()) == page_size) {
      // The token names the last message returned, so mail arriving between pages shifts nothing.
      next_token = position_token(last_returned.first, last_returned.second);
      break;
    }
    messages.push_back({{"id", message->id}, {"threadId", message->thread_id}});
    last_returned = *cursor;
  }
  nlohmann::json answer = {{"resultSizeEstimate", messages.size()}};
  if (!messages.empty()) answer["messages"] = messages;
  if (!next_token.empty()) answer["nextPageToken"] = next_token;
  return HttpResponse::json(200, answer);
}

Result<std::vector<std::string>> checked_labels(const Mailbox& mailbox, const nlohmann::json& list) {
  std::vector<std::string> ids;
  if (list.is_null()) return ids;
  if (!list.is_array()) return Error("Invalid label list");
  for (const auto& item : list) {
    if (!item.is_string() || mailbox.find_label(item.get<std::string>()) == nullptr) {
      return Error("Invalid label: " + (item.is_string() ? item.get<std::string>() : item.dump()));
    }
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

// The label ids to add and remove named by a modify or batchModify body.
struct LabelChange {
  std::vector<std::string> add, remove;
};

Result<LabelChange> checked_label_change(const Mailbox& mailbox, const nlohmann::json& body) {
  auto add = checked_labels(mailbox, body.value("addLabelIds", nlohmann::json()));
  if (!add.ok()) return std::move(add).error();
  auto remove = checked_labels(mailbox, body.value("removeLabelIds", nlohmann::json()));
  if (!remove.ok()) return std::move(remove).error();
  return LabelChange{std::move(add).value(), std::move(remove).value()};
}

HttpResponse message_routes(Context& context, const std::vector<std::string>& path) {
  const HttpRequest& request = context.request;
  Mailbox& mailbox = context.mailbox;
  const std::string& method = request.method;
  if (path.size() == 1 && method == "GET") return list_messages(context);
  if (path.size() == 2 && path[1] == "send" && method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    auto message = message_from_raw(body, context.now());
    if (!message.ok()) return bad_request(message.error().message());
    if (!has_recipients(message.value().summary)) return bad_request("Recipient address required");
    complete_outgoing(message.value(), mailbox, mailbox.history_id());
    auto labels = sent_labels(message.value(), mailbox);
    message.value().labels.insert(labels.begin(), labels.end());
    ThreadHint hint{body.value("threadId", std::string())};
    std::string id = mailbox.add(std::move(message).value(), hint);
    return HttpResponse::json(200, message_stub(*mailbox.find(id)));
  }
  if (path.size() == 2 && (path[1] == "import" || path[1] == "insert") && method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    auto message = message_from_raw(body, context.now());
    if (!message.ok()) return bad_request(message.error().message());
    auto labels = checked_labels(mailbox, body.value("labelIds", nlohmann::json()));
    if (!labels.ok()) return bad_request(labels.error().message());
    if (path[1] == "import" && message.value().summary.date_ms > 0) {
      message.value().internal_date = message.value().summary.date_ms;
    }
    message.value().labels.insert(labels.value().begin(), labels.value().end());
    std::string id = mailbox.add(std::move(message).value(), {body.value("threadId", std::string())});
    return HttpResponse::json(200, message_stub(*mailbox.find(id)));
  }
  if (path.size() == 2 && path[1] == "batchModify" && method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    auto change = checked_label_change(mailbox, body);
    if (!change.ok()) return bad_request(change.error().message());
    for (const auto& id : body.value("ids", std::vector<std::string>())) {
      mailbox.modify(id, change.value().add, change.value().remove);
    }
    return HttpResponse::text(204, "application/json; charset=UTF-8", "");
  }
  if (path.size() < 2) return not_found();
  const StoredMessage* message = mailbox.find(path[1]);
  if (message == nullptr) return not_found();
  const std::string id = message->id;
  if (path.size() == 2 && method == "GET") {
    MessageFormat format;
    if (!parse_message_format(request.param("format").value_or("full"), format)) {
      return bad_request("Invalid format");
    }
    return HttpResponse::json(200, message_resource(mailbox, *message, format, request.params("metadataHeaders")));
  }
  if (path.size() == 2 && method == "DELETE") {
    mailbox.remove(id);
    return HttpResponse::text(204, "application/json; charset=UTF-8", "");
  }
  if (path.size() == 3 && method == "POST") {
    if (path[2] == "modify") {
      nlohmann::json body;
      if (!read_json(request, body)) return invalid_json();
      auto change = checked_label_change(mailbox, body);
      if (!change.ok()) return bad_request(change.error().message());
      mailbox.modify(id, change.value().add, change.value().remove);
    } else if (path[2] == "trash") {
      mailbox.modify(id, {"TRASH"}, {});
    } else if (path[2] == "untrash") {
      mailbox.modify(id, {}, {"TRASH"});
    } else {
      return not_found();
    }
    return HttpResponse::json(200, message_stub(*mailbox.find(id)));
  }
  if (path.size() == 4 && path[2] == "attachments" && method == "GET") {
    auto parsed = mailbox.parsed(*message);
    auto found = parsed->attachments.find(path[3]);
    if (found == parsed->attachments.end()) return bad_request("Invalid attachment token");
    return HttpResponse::json(
        200, {{"attachmentId", path[3]}, {"size", found->second.size()}, {"data", base64url_encode(found->second)}});
  }
  return not_found();
}

HttpResponse history_route(Context& context) {
  const HttpRequest& request = context.request;
  Mailbox& mailbox = context.mailbox;
  auto start_text = request.param("startHistoryId");
  if (!start_text || start_text->empty() || start_text->find_first_not_of("0123456789") != std::string::npos ||
      start_text->size() > 19) {
    return bad_request("Invalid startHistoryId", "invalidArgument");
  }
  std::uint64_t start = std::stoull(*start_text);
  if (start < mailbox.oldest_valid_history_id()) return not_found();
  int page_size = 0;
  if (!read_page_size(request, 100, 500, page_size)) return bad_request("Invalid maxResults");
  std::vector<std::string> types = request.params("historyTypes");
  std::string label_id = request.param("labelId").value_or("");
  const auto& history = mailbox.history();
  std::size_t index = std::lower_bound(history.begin(), history.end(), start + 1,
                                       [](const HistoryRecord& record, std::uint64_t id) { return record.id < id; }) -
                      history.begin();
  if (auto token = request.param("pageToken"); token && !token->empty()) {
    if (!read_index_token(*token, index)) return bad_request("Invalid pageToken");
  }
  auto type_wanted = [&](HistoryKind kind) {
    if (types.empty()) return true;
    const char* name = kind == HistoryKind::message_added     ? "messageAdded"
                       : kind == HistoryKind::message_deleted ? "messageDeleted"
                       : kind == HistoryKind::labels_added    ? "labelAdded"
                                                              : "labelRemoved";
    return std::find(types.begin(), types.end(), name) != types.end();
  };
  nlohmann::json records = nlohmann::json::array();
  std::string next_token;
  for (; index < history.size(); ++index) {
    const HistoryRecord& record = history[index];
    if (!type_wanted(record.kind)) continue;
    if (!label_id.empty() &&
        std::find(record.message_labels.begin(), record.message_labels.end(), label_id) ==
            record.message_labels.end() &&
        std::find(record.changed_labels.begin(), record.changed_labels.end(), label_id) ==
            record.changed_labels.end()) {
      continue;
    }
    if (static_cast<int>(records.size()) == page_size) {
      next_token = index_token(index);
      break;
    }
    records.push_back(history_record(record));
  }
  nlohmann::json answer = {{"historyId", std::to_string(mailbox.history_id())}};
  if (!records.empty()) answer["history"] = records;
  if (!next_token.empty()) answer["nextPageToken"] = next_token;
  return HttpResponse::json(200, answer);
}

HttpResponse label_routes(Context& context, const std::vector<std::string>& path) {
  const HttpRequest& request = context.request;
  Mailbox& mailbox = context.mailbox;
  if (path.size() == 1 && request.method == "GET") {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& [id, label] : mailbox.labels()) labels.push_back(label_resource(label));
    return HttpResponse::json(200, {{"labels", labels}});
  }
  if (path.size() == 1 && request.method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    std::string name = body.value("name", std::string());
    if (name.empty()) return bad_request("Invalid label name");
    if (mailbox.find_label_by_name(name) != nullptr || mailbox.find_label(name) != nullptr) {
      return error_response({409, "Label name exists or conflicts", "duplicate"});
    }
    const Label& label = mailbox.create_label(name, body.value("messageListVisibility", std::string("show")),
                                              body.value("labelListVisibility", std::string("labelShow")),
                                              body.value("color", nlohmann::json()));
    return HttpResponse::json(200, label_resource(label));
  }
  if (path.size() != 2) return not_found();
  const Label* label = mailbox.find_label(path[1]);
  if (label == nullptr) return not_found();
  if (request.method == "GET") return HttpResponse::json(200, label_resource(*label, &mailbox));
  return not_found();
}

HttpResponse draft_resource(Mailbox& mailbox, const std::string& draft_id, const StoredMessage& message,
                            MessageFormat format) {
  return HttpResponse::json(200, {{"id", draft_id}, {"message", message_resource(mailbox, message, format)}});
}

HttpResponse draft_routes(Context& context, const std::vector<std::string>& path) {
  const HttpRequest& request = context.request;
  Mailbox& mailbox = context.mailbox;
  auto& drafts = mailbox.drafts();
  auto store_draft = [&](const nlohmann::json& body, std::string& message_id) -> HttpResponse {
    if (!body.contains("message")) return bad_request("Missing draft message");
    auto message = message_from_raw(body["message"], context.now());
    if (!message.ok()) return bad_request(message.error().message());
    complete_outgoing(message.value(), mailbox, mailbox.history_id());
    message.value().labels = {"DRAFT"};
    message_id = mailbox.add(std::move(message).value(), {body["message"].value("threadId", std::string())});
    return {};
  };
  if (path.size() == 1 && request.method == "GET") {
    int page_size = 0;
    if (!read_page_size(request, 100, 500, page_size)) return bad_request("Invalid maxResults");
    std::size_t offset = 0;
    if (auto token = request.param("pageToken"); token && !token->empty()) {
      if (!read_index_token(*token, offset)) return bad_request("Invalid pageToken");
    }
    std::vector<std::pair<std::int64_t, std::string>> ordered;  // newest first
    for (const auto& [draft_id, message_id] : drafts) {
      ordered.emplace_back(-mailbox.find(message_id)->internal_date, draft_id);
    }
    std::sort(ordered.begin(), ordered.end());
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = offset; i < ordered.size() && static_cast<int>(items.size()) < page_size; ++i) {
      const StoredMessage* message = mailbox.find(drafts[ordered[i].second]);
      items.push_back(
          {{"id", ordered[i].second}, {"message", {{"id", message->id}, {"threadId", message->thread_id}}}});
    }
    nlohmann::json answer = {{"resultSizeEstimate", items.size()}};
    if (!items.empty()) answer["drafts"] = items;
    if (offset + items.size() < ordered.size()) answer["nextPageToken"] = index_token(offset + items.size());
    return HttpResponse::json(200, answer);
  }
  if (path.size() == 1 && request.method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    std::string message_id;
    HttpResponse failure = store_draft(body, message_id);
    if (!message_id.empty()) {
      std::string draft_id = mailbox.new_draft_id();
      drafts[draft_id] = message_id;
      return HttpResponse::json(200, {{"id", draft_id}, {"message", message_stub(*mailbox.find(message_id))}});
    }
    return failure;
  }
  if (path.size() == 2 && path[1] == "send" && request.method == "POST") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    auto draft = drafts.find(body.value("id", std::string()));
    if (draft == drafts.end()) return not_found();
    StoredMessage outgoing = *mailbox.find(draft->second);
    if (!has_recipients(outgoing.summary)) return bad_request("Recipient address required");
    std::string thread_id = outgoing.thread_id;
    mailbox.remove(draft->second);  // also forgets the draft
    outgoing.id.clear();
    outgoing.labels.clear();
    auto labels = sent_labels(outgoing, mailbox);
    outgoing.labels.insert(labels.begin(), labels.end());
    outgoing.internal_date = context.now();
    std::string id = mailbox.add(std::move(outgoing), {thread_id});
    return HttpResponse::json(200, message_stub(*mailbox.find(id)));
  }
  if (path.size() != 2) return not_found();
  auto draft = drafts.find(path[1]);
  if (draft == drafts.end()) return not_found();
  std::string draft_id = draft->first;
  if (request.method == "GET") {
    MessageFormat format;
    if (!parse_message_format(request.param("format").value_or("full"), format)) {
      return bad_request("Invalid format");
    }
    return draft_resource(mailbox, draft_id, *mailbox.find(draft->second), format);
  }
  if (request.method == "DELETE") {
    mailbox.remove(draft->second);
    return HttpResponse::text(204, "application/json; charset=UTF-8", "");
  }
  if (request.method == "PUT") {
    nlohmann::json body;
    if (!read_json(request, body)) return invalid_json();
    std::string old_message = draft->second;
    std::string message_id;
    HttpResponse failure = store_draft(body, message_id);
    if (message_id.empty()) return failure;
    mailbox.remove(old_message);
    drafts[draft_id] = message_id;
    return HttpResponse::json(200, {{"id", draft_id}, {"message", message_stub(*mailbox.find(message_id))}});
  }
  return not_found();
}

HttpResponse settings_routes(Context& context, const std::vector<std::string>& path) {
  const HttpRequest& request = context.request;
  Mailbox& mailbox = context.mailbox;
  if (path.size() == 2 && path[1] == "vacation") {
    if (request.method == "GET") return HttpResponse::json(200, mailbox.vacation());
    if (request.method == "PUT") {
      nlohmann::json body;
      if (!read_json(request, body)) return invalid_json();
      nlohmann::json& vacation = mailbox.vacation();
      for (const char* key : {"enableAutoReply", "restrictToContacts", "restrictToDomain"}) {
        if (body.contains(key) && !body[key].is_boolean()) return bad_request(std::string("Invalid ") + key);
        vacation[key] = body.value(key, false);
      }
      for (const char* key : {"responseSubject", "responseBodyPlainText", "responseBodyHtml"}) {
        vacation[key] = body.value(key, std::string());
      }
      for (const char* key : {"startTime", "endTime"}) {
        if (body.contains(key))
          vacation[key] = body[key];
        else
          vacation.erase(key);
      }
      return HttpResponse::json(200, vacation);
    }
  }
  if (path.size() == 2 && path[1] == "sendAs" && request.method == "GET") {
    return HttpResponse::json(200, {{"sendAs", mailbox.send_as()}});
  }
  return not_found();
}

HttpResponse thread_routes(Context& context, const std::vector<std::string>& path) {
  Mailbox& mailbox = context.mailbox;
  if (path.size() != 2 || context.request.method != "GET") return not_found();
  const auto* members = mailbox.thread(path[1]);
  if (members == nullptr) return not_found();
  MessageFormat format;
  if (!parse_message_format(context.request.param("format").value_or("full"), format)) {
    return bad_request("Invalid format");
  }
  nlohmann::json messages = nlohmann::json::array();
  std::uint64_t history_id = 0;
  std::vector<const StoredMessage*> ordered;
  for (const auto& id : *members) ordered.push_back(mailbox.find(id));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StoredMessage* a, const StoredMessage* b) { return a->internal_date < b->internal_date; });
  for (const auto* message : ordered) {
    messages.push_back(message_resource(mailbox, *message, format, context.request.params("metadataHeaders")));
    history_id = std::max(history_id, message->history_id);
  }
  return HttpResponse::json(200, {{"id", path[1]}, {"historyId", std::to_string(history_id)}, {"messages", messages}});
}

}  // namespace

HttpResponse handle_gmail(FakeGoogle::State& state, UserState& user, const std::string& rest,
                          const HttpRequest& request) {
  Context context{state, *user.mailbox, request};
  std::vector<std::string> path = split_path(rest);
  const std::string& head = path.front();
  if (head == "profile" && path.size() == 1 && request.method == "GET") {
    const Mailbox& mailbox = *user.mailbox;
    return HttpResponse::json(200, {{"emailAddress", mailbox.email_address()},
                                    {"messagesTotal", mailbox.message_count()},
                                    {"threadsTotal", mailbox.thread_count()},
                                    {"historyId", std::to_string(mailbox.history_id())}});
  }
  if (head == "messages") return message_routes(context, path);
  if (head == "history" && path.size() == 1 && request.method == "GET") return history_route(context);
  if (head == "labels") return label_routes(context, path);
  if (head == "drafts") return draft_routes(context, path);
  if (head == "settings") return settings_routes(context, path);
  if (head == "threads") return thread_routes(context, path);
  return not_found();
}

std::vector<std::string> gmail_scopes_for(const std::string& rest, const std::string& method) {
  if (rest.rfind("settings/", 0) == 0) {
    if (method == "GET") return {"gmail.settings.basic", "gmail.modify", "gmail.readonly"};
    return {"gmail.settings.basic"};
  }
  if (rest == "messages/send" || rest == "drafts/send") return {"gmail.send", "gmail.modify", "gmail.compose"};
  if (method == "GET") return {"gmail.modify", "gmail.readonly"};
  return {"gmail.modify"};
}

int gmail_quota_cost(const std::string& rest, const std::string& method) {
  std::vector<std::string> path = split_path(rest);
  const std::string& head = path.front();
  if (head == "profile") return 1;
  if (head == "history") return 2;
  if (head == "labels") return method == "GET" ? 1 : 5;
  if (head == "settings") return method == "GET" ? 1 : 5;
  if (head == "threads") return 10;
  if (head == "drafts") {
    if (path.size() == 2 && path[1] == "send") return 100;
    if (method == "POST") return 10;
    if (method == "PUT") return 15;
    if (method == "DELETE") return 10;
    return 5;
  }
  if (head == "messages") {
    if (path.size() == 2 && path[1] == "send") return 100;
    if (path.size() == 2 && (path[1] == "import" || path[1] == "insert")) return 25;
    if (path.size() == 2 && path[1] == "batchModify") return 50;
    if (method == "DELETE") return 10;
    return 5;
  }
  return 1;
}

}  // namespace veltrin::fake_google
