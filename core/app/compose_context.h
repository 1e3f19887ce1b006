// What the composer reads from the open thread to prepare a message: the messages a reply answers
// (drafts and placeholders left out), the user's address, the default recipient, the reply subject,
// the threading headers and the people on the thread; and the message fields built from them.
// Pure functions of the interface state.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/app/interface_state.h"
#include "core/app/reply_record.h"
#include "core/google/decode/decoded_message.h"
#include "core/google/text/address.h"
#include "core/outbox/op.h"
#include "core/store/local_store.h"

namespace veltrin::app {

struct ThreadContext {
  std::string thread_id;
  std::vector<google::DecodedMessage> messages;  // non-draft, oldest first
  std::string own_address;                       // lower case
  std::string default_recipient;
  std::string subject;        // the thread's own subject
  std::string reply_subject;  // "Re: …"
  std::string in_reply_to;
  std::optional<std::string> references;
  std::vector<google::text::ParsedAddress> people;  // From, To and Cc without the user, first name kept
};

ThreadContext thread_context(const InterfaceState& state);
// The settings, or their defaults before they are loaded.
nlohmann::json effective_prefs(const InterfaceState& state);

// An automated notification address (no-reply, notifications, …) that takes no reply.
bool is_automated_address(std::string_view address);
// The people on the thread not in the reply's To or Cc.
std::vector<google::text::ParsedAddress> missing_people(const ThreadContext& context, const std::string& to,
                                                        const std::string& cc);

// The typed text with the signature text, and the HTML (with the signature as `div` blocks) when
// there is a rich version.
struct SignedText {
  std::string text;
  std::optional<std::string> html;
};
SignedText signed_text(const InterfaceState& state, const std::string& text, const std::optional<std::string>& html);

// The fields of the `draft` and `send` ops of a reply: recipients, subject, bodies with the
// quotation of the newest message, threading headers.
outbox::MessageFields reply_fields(const ThreadContext& context, const InterfaceState& state,
                                   const ReplyRecord& record);
// The fields of a compose window's message (the quotation only for a thread without a forwarded
// block; the forwarded block after it).
outbox::MessageFields compose_fields(const ThreadContext* context, const InterfaceState& state,
                                     const ComposeRecord& record);

// The placeholder message `local_id` in the thread, shown as "Sending" until the real one arrives.
store::Statement placeholder_statement(const ThreadContext& context, const InterfaceState& state,
                                       const std::string& local_id, const std::string& thread_id,
                                       const outbox::MessageFields& message, std::int64_t now_ms,
                                       std::string_view label = "SENT");

}  // namespace veltrin::app
