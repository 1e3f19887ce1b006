/*
 * Builds, from the interface state, a ThreadContext for the open thread: its answerable messages,
 * the user's lower-case address, the subject, the default reply recipient, the threading headers
 * and a deduplicated list of the other participants. reply_fields and compose_fields combine such
 * a context with a window's record. They pass the typed text through signed_text, which appends
 * the signature, and then through body_with_quote, which adds the quotation of the newest message.
 * placeholder_statement turns finished fields into a store statement for a local row under a given
 * label. Every function here reads the state and returns values, and none of them changes the
 * state.
 */
#include "core/app/compose_context.h"

#include <algorithm>
#include <set>

#include "core/base/ascii.h"
#include "core/base/json_text.h"
#include "core/google/compose/recipients.h"
#include "core/google/compose/reply.h"
#include "core/store/settings.h"

namespace veltrin::app {
namespace {

using nlohmann::json;
namespace compose = google::compose;

// Returns false when the message has no labels entry or that entry is not an array; otherwise it
// returns true if any element equals the label exactly, so letter case matters.
bool has_label(const json& message, std::string_view label) {
  const auto found = message.find("labels");
  if (found == message.end() || !found->is_array()) return false;
  return std::any_of(found->begin(), found->end(), [label](const json& item) { return item == label; });
}

// A missing ts becomes 0, and labels is kept as serialized JSON text, which is "[]" when the key
// is absent.
google::DecodedMessage decoded_from(const json& message) {
  google::DecodedMessage out;
  out.id = json_text(message, "id");
  out.thread_id = json_text(message, "thread_id");
  out.ts = message.value("ts", std::int64_t{0});
  out.from_name = json_text(message, "from_name");
  out.from_addr = json_text(message, "from_addr");
  out.to_addrs = json_text(message, "to_addrs");
  out.cc_addrs = json_text(message, "cc_addrs");
  out.reply_to = json_text(message, "reply_to");
  out.subject = json_text(message, "subject");
  out.body_text = json_text(message, "body_text");
  out.body_html = json_text(message, "body_html");
  out.labels = message.contains("labels") ? message["labels"].dump() : "[]";
  const auto message_id = json_text(message, "message_id");
  // message_id is left unset, not set to an empty string, when the row has none.
  if (!message_id.empty()) out.message_id = message_id;
  return out;
}

// This is a plain function so that it can be handed to reply_body as its time formatter.
std::string format_time(std::int64_t epoch_ms) {
  return compose::format_message_time(epoch_ms);
}

// The last element is taken as the newest, so this relies on messages being kept in state order;
// it returns null when no message qualified.
const google::DecodedMessage* newest(const ThreadContext& context) {
  return context.messages.empty() ? nullptr : &context.messages.back();
}

}  // namespace

// Any value that is not an object, or is an empty object, counts as settings not yet loaded.
json effective_prefs(const InterfaceState& state) {
  if (state.prefs.is_object() && !state.prefs.empty()) return state.prefs;
  return store::default_prefs();
}

bool is_automated_address(std::string_view address) {
  static const std::set<std::string, std::less<>> kWords = {
      "no-reply",      "noreply", "do-not-reply",          "donotreply",    "notification",
      "notifications", "notify",  "calendar-notification", "mailer-daemon", "postmaster"};
  // Only the part before the first '@' is checked, lower-cased; an address without '@' is checked
  // whole.
  const std::string local = to_ascii_lower(address.substr(0, address.find('@')));
  if (kWords.contains(local)) return true;
  std::size_t start = 0;
  // Each piece split on '.', '-' or '_' is also checked, so "alerts.noreply" and
  // "team_notifications" match while "noreplyteam" does not. A trailing separator yields one empty
  // piece, which never matches.
  while (start <= local.size()) {
    const auto end = local.find_first_of(".-_", start);
    const auto piece = local.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (kWords.contains(piece)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

ThreadContext thread_context(const InterfaceState& state) {
  ThreadContext context;
  // own_address stays empty when identity is not an object.
  context.own_address = to_ascii_lower(state.identity.is_object() ? json_text(state.identity, "address") : "");
  // Without an open row, thread_id stays empty, and the thread filter below lets every non-draft
  // message through.
  if (state.open_row) {
    context.thread_id = json_text(*state.open_row, "id");
    context.subject = json_text(*state.open_row, "subject");
  }
  for (const auto& message : state.messages) {
    const auto id = json_text(message, "id");
    // Drafts and rows whose id starts with "local:" (the placeholders written by send_compose) are
    // skipped, so a reply never answers or quotes them.
    if (has_label(message, "DRAFT") || id.rfind("local:", 0) == 0) continue;
    if (!context.thread_id.empty() && json_text(message, "thread_id") != context.thread_id) continue;
    context.messages.push_back(decoded_from(message));
  }
  if (const auto* last = newest(context)) {
    // The open row's subject wins; the newest message's subject is used only when the row gave
    // none.
    if (context.subject.empty()) context.subject = last->subject;
    // The recipient and the headers come from the messages; with no messages they stay empty.
    context.default_recipient = compose::reply_recipient(context.messages, context.own_address);
    if (auto headers = compose::threading_headers(*last)) {
      context.in_reply_to = headers->inReplyTo;
      context.references = headers->references;
    }
  }
  context.reply_subject = compose::subject_with_prefix(context.subject, compose::SubjectPrefix::reply);
  // take adds one participant. It skips values without '@', the user's own address, automated
  // addresses and any lower-cased address already seen, so the first name met for an address is
  // the one kept.
  std::set<std::string> seen;
  auto take = [&](const google::text::ParsedAddress& person) {
    if (person.addr.find('@') == std::string::npos) return;
    const auto address = to_ascii_lower(person.addr);
    if (address == context.own_address || is_automated_address(address) || !seen.insert(address).second) return;
    context.people.push_back({person.name, address});
  };
  for (const auto& message : context.messages) {
    // The sender falls back to its address as the name when from_name is empty. Messages are
    // walked oldest first, and within each message From comes before To and Cc.
    take({message.from_name.empty() ? message.from_addr : message.from_name, message.from_addr});
    for (const auto& person : google::text::parse_address_list(message.to_addrs)) take(person);
    for (const auto& person : google::text::parse_address_list(message.cc_addrs)) take(person);
  }
  return context;
}

std::vector<google::text::ParsedAddress> missing_people(const ThreadContext& context, const std::string& to,
                                                        const std::string& cc) {
  std::set<std::string> present;
  for (const auto& person : google::text::parse_address_list(to)) present.insert(to_ascii_lower(person.addr));
  for (const auto& person : google::text::parse_address_list(cc)) present.insert(to_ascii_lower(person.addr));
  std::vector<google::text::ParsedAddress> missing;
  for (const auto& person : context.people) {
    if (!present.contains(person.addr)) missing.push_back(person);
  }
  return missing;
}

SignedText signed_text(const InterfaceState& state, const std::string& text, const std::optional<std::string>& html) {
  const auto prefs = effective_prefs(state);
  SignedText out{text, html};
  // With the gmailSignature pref on, the text comes back unchanged; body_with_quote then hands the
  // identity's own signature to reply_body instead.
  if (prefs.value("gmailSignature", false)) return out;
  const std::string signature =
      store::signature_text(prefs, json_text(state.identity, "name"), json_text(state.identity, "address"));
  // An empty signature leaves both bodies as they were typed.
  if (signature.empty()) return out;
  out.text += signature;
  if (out.html) {
    // The signature's lines as `div` blocks; its leading blank line is one empty block.
    std::size_t start = 0;
    // substr(1) drops the first character. For "\n\n-- \nAnn", the rest is "\n-- \nAnn", which
    // splits into "", "-- " and "Ann": one empty block and two escaped text blocks.
    const std::string lines = signature.substr(1);
    while (start <= lines.size()) {
      const auto end = lines.find('\n', start);
      const auto line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
      *out.html += line.empty() ? "<div><br></div>" : "<div>" + compose::escape_html(line) + "</div>";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

namespace {

// Packs the signed text, the optional rich HTML and the quoted message (null for no quotation)
// into a ReplyInput; reply_body then builds both bodies, formatting dates with format_time.
compose::ComposedBody body_with_quote(const InterfaceState& state, const SignedText& signed_body,
                                      const google::DecodedMessage* quoted) {
  compose::ReplyInput input;
  input.text = signed_body.text;
  input.quoted = quoted;
  input.rich_html = signed_body.html;
  const auto prefs = effective_prefs(state);
  // The Gmail signature is added only in the mode where signed_text added none, so a signature
  // never appears twice.
  if (prefs.value("gmailSignature", false)) {
    const auto signature = json_text(state.identity, "signature");
    if (!signature.empty()) input.gmail_signature = signature;
  }
  return compose::reply_body(input, format_time);
}

}  // namespace

outbox::MessageFields reply_fields(const ThreadContext& context, const InterfaceState& state,
                                   const ReplyRecord& record) {
  outbox::MessageFields fields;
  // The default recipient is used only when the record has no To at all; an empty To string in the
  // record is kept.
  fields.to = record.to.value_or(context.default_recipient);
  fields.cc = record.cc;
  fields.bcc = record.bcc;
  fields.subject = context.reply_subject;
  // The newest thread message is always the one quoted, and it is null when the context has no
  // messages. A missing body counts as empty text.
  const auto body = body_with_quote(state, signed_text(state, record.body.value_or(""), record.html), newest(context));
  fields.body = body.text;
  fields.html = body.html;
  fields.in_reply_to = context.in_reply_to;
  fields.references = context.references;
  return fields;
}

outbox::MessageFields compose_fields(const ThreadContext* context, const InterfaceState& state,
                                     const ComposeRecord& record) {
  outbox::MessageFields fields;
  fields.to = record.to;
  fields.cc = record.cc;
  fields.bcc = record.bcc;
  fields.subject = compose::subject_for_new_message(record.subject);
  const google::DecodedMessage* quoted = nullptr;
  // The newest message is quoted only when the window belongs to this same thread and carries no
  // forwarded block. A forward's stored block is appended after the signed body instead.
  if (context != nullptr && record.thread_id && !record.quoted && context->thread_id == *record.thread_id) {
    quoted = newest(*context);
  }
  auto body = body_with_quote(state, signed_text(state, record.body, record.html), quoted);
  if (record.quoted && record.quoted->is_object()) {
    compose::ComposedBody block{json_text(*record.quoted, "text"), json_text(*record.quoted, "html")};
    body = compose::append_block(body, block);
  }
  fields.body = body.text;
  fields.html = body.html;
  if (record.in_reply_to) {
    // The headers come from the record's in_reply_to alone. A message holding only that id is
    // passed to threading_headers, and when that yields nothing, both fields stay unset.
    google::DecodedMessage holder;
    holder.message_id = *record.in_reply_to;
    if (auto headers = compose::threading_headers(holder)) {
      fields.in_reply_to = headers->inReplyTo;
      fields.references = headers->references;
    }
  }
  return fields;
}

store::Statement placeholder_statement(const ThreadContext& context, const InterfaceState& state,
                                       const std::string& local_id, const std::string& thread_id,
                                       const outbox::MessageFields& message, std::int64_t now_ms,
                                       std::string_view label) {
  (void)context;
  // The snippet is cut at a character boundary.
  std::size_t length = std::min<std::size_t>(message.body.size(), 200);
  // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). For example, if
  // bytes 199 and 200 form one character, length goes from 200 to 199.
  while (length > 0 && length < message.body.size() &&
         (static_cast<unsigned char>(message.body[length]) & 0xC0) == 0x80) {
    --length;
  }
  const std::string snippet = message.body.substr(0, length);
  // The labels hold only the given label: ["SENT"] by default, or ["DRAFT"] when close_compose
  // saves a window.
  json labels = json::array({std::string(label)});
  // The sender name and address come from the identity, not from the message fields. ts is the
  // caller's now_ms, and has_body is fixed at 1.
  return {
      "INSERT OR REPLACE INTO messages (id, thread_id, ts, from_name, from_addr, to_addrs, cc_addrs, subject, "
      "snippet, body_text, body_html, labels, has_body) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
      "$12, 1)",
      {local_id, thread_id, now_ms, json_text(state.identity, "name"), json_text(state.identity, "address"), message.to,
       message.cc, message.subject, snippet, message.body, message.html, labels.dump()}};
}

}  // namespace veltrin::app
