/*
 * Applies pure transitions to the open thread's ReplyRecord and converts ComposeRecord to and from
 * the JSON kept under `compose_open`. Typing, addressing, touching and clearing each raise
 * `edits`. `reply_restored` and `reply_discarded` take the thread id and edit count captured when
 * their work started, and act only if both still match. A late store read therefore cannot
 * overwrite newer typing. `compose_from_json` accepts partial records and falls back to defaults.
 */
#include "core/app/reply_record.h"

#include "core/base/json_text.h"

namespace veltrin::app {

using nlohmann::json;

void reply_open(ReplyRecord& record, std::string thread_id) {
  // `edits` survives the reset. If it went back to 0, a stale restore captured at count 0 during
  // an earlier opening of the same thread could match again.
  const auto edits = record.edits;
  record = ReplyRecord{};
  record.thread_id = std::move(thread_id);
  record.edits = edits;
}

void reply_typed(ReplyRecord& record, std::string body, std::optional<std::string> html) {
  record.body = std::move(body);
  record.html = std::move(html);
  ++record.edits;
}

void reply_addressed(ReplyRecord& record, std::optional<std::optional<std::string>> to, std::optional<std::string> cc,
                     std::optional<std::string> bcc) {
  if (to) record.to = *to;
  if (cc) record.cc = *cc;
  if (bcc) record.bcc = *bcc;
  ++record.edits;
}

bool reply_restored(ReplyRecord& record, const std::string& thread_id, std::int64_t edits, const StoredDraft& stored) {
  // A stored draft without a body is not taken, and the record is left untouched.
  if (record.thread_id != thread_id || record.edits != edits || !stored.body) return false;
  record.body = stored.body;
  record.html = stored.html;
  // An empty stored cc or bcc leaves the current one in place. A present `to` is taken even when
  // empty, which replaces the default recipient.
  if (stored.cc && !stored.cc->empty()) record.cc = *stored.cc;
  if (stored.to) record.to = stored.to;
  if (stored.bcc && !stored.bcc->empty()) record.bcc = *stored.bcc;
  return true;
}

void reply_touched(ReplyRecord& record) {
  ++record.edits;
}

bool reply_discarded(ReplyRecord& record, const std::string& thread_id, std::int64_t edits) {
  if (record.thread_id != thread_id || record.edits != edits) return false;
  reply_cleared(record);
  return true;
}

void reply_cleared(ReplyRecord& record) {
  const auto edits = record.edits;
  // The by-value parameter copies `record.thread_id` before `reply_open` resets the record.
  reply_open(record, record.thread_id);
  // Clearing counts as an edit, so a restore or discard still holding the old count does nothing.
  record.edits = edits + 1;
}

json compose_to_json(const ComposeRecord& record) {
  json out = {{"kind", record.kind}, {"composeId", record.compose_id}, {"to", record.to},    {"cc", record.cc},
              {"bcc", record.bcc},   {"subject", record.subject},      {"body", record.body}};
  if (record.html) out["html"] = *record.html;
  if (record.quoted) out["quoted"] = *record.quoted;
  if (record.thread_id) out["threadId"] = *record.thread_id;
  if (record.in_reply_to) out["inReplyTo"] = *record.in_reply_to;
  return out;
}

std::optional<ComposeRecord> compose_from_json(const std::string& text) {
  // Exceptions are off: invalid text yields a discarded value, which is not an object, so the
  // result is nothing.
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto optional_text = [&parsed](const char* name) -> std::optional<std::string> {
    auto found = parsed.find(name);
    if (found == parsed.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  ComposeRecord record;
  record.kind = json_text(parsed, "kind");
  // Any other kind, "reply" or a missing one, becomes "new".
  if (record.kind != "reply-all" && record.kind != "forward") record.kind = "new";
  record.compose_id = json_text(parsed, "composeId");
  // An id that is not all digits comes from an older version: it keeps the main window's key.
  if (record.compose_id.find_first_not_of("0123456789") != std::string::npos) record.compose_id.clear();
  record.to = json_text(parsed, "to");
  record.cc = json_text(parsed, "cc");
  record.bcc = json_text(parsed, "bcc");
  record.subject = json_text(parsed, "subject");
  record.body = json_text(parsed, "body");
  record.html = optional_text("html");
  // `quoted` is kept only when it is an object; any other type is dropped.
  if (parsed.contains("quoted") && parsed["quoted"].is_object()) record.quoted = parsed["quoted"];
  record.thread_id = optional_text("threadId");
  record.in_reply_to = optional_text("inReplyTo");
  return record;
}

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Bcc is not checked, so a record holding only a Bcc counts as empty.
bool compose_is_empty(const ComposeRecord& record) {
  return is_blank(record.to) && is_blank(record.cc) && is_blank(record.subject) && is_blank(record.body);
}

std::string compose_key(const std::string& compose_id) {
  // "42" gives "local:compose:42".
  return compose_id.empty() ? std::string("local:compose") : "local:compose:" + compose_id;
}

}  // namespace veltrin::app
