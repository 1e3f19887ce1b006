// The reply record of the open thread and the events that change it, and the compose window's
// record. Both are plain values with pure rules, so the order in which typing, restores and
// discards arrive can be checked without a store.
//
// The `edits` counter is the guard: every change raises it, and a restore or a discard that was
// started before the user typed again carries the old count and does nothing.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::app {

struct ReplyRecord {
  std::string thread_id;
  std::optional<std::string> body;  // none: no reply box is shown
  std::optional<std::string> html;
  std::optional<std::string> to;  // none: the default recipient
  std::string cc;
  std::string bcc;
  std::int64_t edits = 0;
};

// The `draft_*` columns of a thread row.
struct StoredDraft {
  std::optional<std::string> body;
  std::optional<std::string> html;
  std::optional<std::string> to;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  bool automatic = false;
  bool stale = false;
  bool dropped = false;
};

void reply_open(ReplyRecord& record, std::string thread_id);
void reply_typed(ReplyRecord& record, std::string body, std::optional<std::string> html);
// Each field given is set; `to` may be set to none (the default recipient).
void reply_addressed(ReplyRecord& record, std::optional<std::optional<std::string>> to, std::optional<std::string> cc,
                     std::optional<std::string> bcc);
// Answers whether the stored draft was taken.
bool reply_restored(ReplyRecord& record, const std::string& thread_id, std::int64_t edits, const StoredDraft& stored);
void reply_touched(ReplyRecord& record);
bool reply_discarded(ReplyRecord& record, const std::string& thread_id, std::int64_t edits);
void reply_cleared(ReplyRecord& record);

// A file of the compose window; `data` is standard base64.
struct ComposeFile {
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string data;
};

struct ComposeRecord {
  std::string kind = "new";  // "new", "reply-all" or "forward"
  std::string compose_id;    // digits; "" for a record an older version saved
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> html;
  std::optional<nlohmann::json> quoted;  // forward: {count, text, html, hasRemote}
  std::optional<std::string> thread_id;
  std::optional<std::string> in_reply_to;
  std::vector<ComposeFile> files;
};

// The record as `compose_open` keeps it: everything but the files.
nlohmann::json compose_to_json(const ComposeRecord& record);
// Nothing when the text is not a compose record.
std::optional<ComposeRecord> compose_from_json(const std::string& text);
bool is_blank(const std::string& text);
// Blank To, Cc, Subject and body.
bool compose_is_empty(const ComposeRecord& record);
// The Gmail draft's thread key of a compose window: `local:compose:<id>`, `local:compose` for "".
std::string compose_key(const std::string& compose_id);

inline constexpr std::string_view kComposeRowId = "local:compose:row";

}  // namespace veltrin::app
