// The outbox's operations: what each kind of change carries, how it is written into and read back
// from the `ops.payload` column, what it is called in messages to the user, and whether it may run
// again after the app stopped while it was in flight.
//
// A payload is JSON whose field names are part of the file format (`threadId`, `add`, `localId`,
// ...). Reading a payload is strict: a missing or ill-typed required field makes the whole op
// unreadable, so the drain gives it up at once instead of retrying something it can never run.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace veltrin::outbox {

enum class OpKind { kLabels, kTrash, kUntrash, kDraft, kDiscardDraft, kSend, kRsvp, kCreateEvent, kDeleteEvent };

std::string_view kind_text(OpKind kind);
std::optional<OpKind> parse_kind(std::string_view text);

// A kind read from a stored row is `std::nullopt` when this build does not know it.

// "A label change", "A reply", ...; "A change" for a kind this build does not know.
std::string_view kind_name(std::optional<OpKind> kind);
// `labels`, `trash` and `untrash`: their effect shows on thread rows before Gmail confirms it.
bool is_label_kind(std::optional<OpKind> kind);
// Whether the op may simply run again after the app stopped while it was running. Sending,
// creating a draft and creating an event may already have reached Google, so they are reported
// instead. A kind this build does not know cannot run at all; sending it back to the queue lets
// the drain give it up with a reason instead of reporting a write that never happened.
bool is_safe_to_rerun(std::optional<OpKind> kind);

// The message a `draft` or `send` op builds.
struct MessageFields {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::string html;
  std::string in_reply_to;
  std::optional<std::string> references;
};

struct Attachment {
  std::string name;
  std::string mime;
  std::string data;  // standard base64
};

struct LabelsOp {
  std::string thread_id;
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

struct TrashOp {
  std::string thread_id;
};

struct UntrashOp {
  std::string thread_id;
};

struct DraftOp {
  std::string thread_id;  // a Gmail thread id or a compose key
  std::optional<std::string> local_id;
  std::optional<std::string> gmail_thread_id;
  MessageFields message;
};

// The draft columns to put back when a discard is given up. Texts absent from the record stay
// NULL in the thread row.
struct DraftRestore {
  std::optional<std::string> body;
  std::optional<std::string> html;
  std::optional<std::string> to;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::optional<std::int64_t> automatic;  // `draft_auto`
  std::optional<std::int64_t> dropped;    // `draft_dropped`
};

struct DiscardDraftOp {
  std::string thread_id;
  std::optional<DraftRestore> restore;
  bool drop = false;
};

struct SendOp {
  std::optional<std::string> thread_id;
  bool from_draft = false;
  std::optional<std::string> local_id;
  std::vector<Attachment> attachments;
  MessageFields message;
};

struct RsvpOp {
  std::string calendar_id;
  std::string event_id;
  std::string response;
};

struct CreateEventOp {
  std::string calendar_id;
  nlohmann::json event;
  std::optional<std::string> source_thread_id;
};

struct DeleteEventOp {
  std::string calendar_id;
  std::string event_id;
  std::string send_updates;
};

using OpPayload =
    std::variant<LabelsOp, TrashOp, UntrashOp, DraftOp, DiscardDraftOp, SendOp, RsvpOp, CreateEventOp, DeleteEventOp>;

struct Op {
  OpPayload payload;

  OpKind kind() const;
  // The conversation the op is about (`threadId`), which orders it against that thread's other ops.
  std::optional<std::string> thread_id() const;
  nlohmann::json to_json() const;
};

// Reads a payload column. The error says what was wrong, for the op's `error` column.
Result<Op> parse_op(std::string_view payload_text);
Result<Op> op_from_json(const nlohmann::json& payload);

// The op that takes a label op's effect back: `labels` with `add` and `remove` swapped, `trash`
// and `untrash` for each other. Other kinds have none.
std::optional<Op> inverse_op(const Op& op);

nlohmann::json restore_to_json(const DraftRestore& restore);
Result<DraftRestore> restore_from_json(const nlohmann::json& json);

}  // namespace veltrin::outbox
