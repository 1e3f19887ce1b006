#include "core/outbox/op.h"

#include <array>
#include <utility>

namespace veltrin::outbox {
namespace {

using nlohmann::json;

struct KindEntry {
  OpKind kind;
  std::string_view text;
  std::string_view name;
  bool label_kind;
  bool safe_to_rerun;
};

constexpr std::array<KindEntry, 9> kKinds = {{
    {OpKind::kLabels, "labels", "A label change", true, true},
    {OpKind::kTrash, "trash", "A delete", true, true},
    {OpKind::kUntrash, "untrash", "A restore", true, true},
    {OpKind::kDraft, "draft", "A draft", false, false},
    {OpKind::kDiscardDraft, "discardDraft", "A discarded draft", false, true},
    {OpKind::kSend, "send", "A reply", false, false},
    {OpKind::kRsvp, "rsvp", "An RSVP", false, true},
    {OpKind::kCreateEvent, "createEvent", "A meeting invite", false, false},
    {OpKind::kDeleteEvent, "deleteEvent", "A cancelled meeting", false, true},
}};

const KindEntry* find_kind(std::string_view text) {
  for (const auto& entry : kKinds) {
    if (entry.text == text) return &entry;
  }
  return nullptr;
}

const KindEntry* find_kind(std::optional<OpKind> kind) {
  if (!kind) return nullptr;
  for (const auto& entry : kKinds) {
    if (entry.kind == *kind) return &entry;
  }
  return nullptr;
}

// Field readers. Each fails with a sentence naming the field, which becomes the op's error text.
Result<std::string> required_text(const json& object, const char* field) {
  auto found = object.find(field);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return Error(std::string("the op has no ") + field);
  }
  return found->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& object, const char* field) {
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return Error(std::string("the op's ") + field + " is not text");
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> text_or_empty(const json& object, const char* field) {
  auto value = VELTRIN_TRY(optional_text(object, field));
  return value.value_or("");
}

Result<std::vector<std::string>> text_list(const json& object, const char* field) {
  std::vector<std::string> list;
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) return list;
  if (!found->is_array()) return Error(std::string("the op's ") + field + " is not a list");
  for (const auto& item : *found) {
    if (!item.is_string()) return Error(std::string("the op's ") + field + " holds something other than text");
    list.push_back(item.get<std::string>());
  }
  return list;
}

Result<bool> flag(const json& object, const char* field) {
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) return false;
  if (!found->is_boolean()) return Error(std::string("the op's ") + field + " is not true or false");
  return found->get<bool>();
}

Result<std::optional<std::int64_t>> optional_integer(const json& object, const char* field) {
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::optional<std::int64_t>();
  if (found->is_boolean()) return std::optional<std::int64_t>(found->get<bool>() ? 1 : 0);
  if (!found->is_number()) return Error(std::string("the op's ") + field + " is not a number");
  return std::optional<std::int64_t>(found->get<std::int64_t>());
}

Result<MessageFields> message_fields(const json& object) {
  MessageFields fields;
  fields.to = VELTRIN_TRY(text_or_empty(object, "to"));
  fields.cc = VELTRIN_TRY(text_or_empty(object, "cc"));
  fields.bcc = VELTRIN_TRY(text_or_empty(object, "bcc"));
  fields.subject = VELTRIN_TRY(text_or_empty(object, "subject"));
  fields.body = VELTRIN_TRY(text_or_empty(object, "body"));
  fields.html = VELTRIN_TRY(text_or_empty(object, "html"));
  fields.in_reply_to = VELTRIN_TRY(text_or_empty(object, "inReplyTo"));
  fields.references = VELTRIN_TRY(optional_text(object, "references"));
  return fields;
}

void put_message_fields(json& object, const MessageFields& fields) {
  object["to"] = fields.to;
  object["cc"] = fields.cc;
  object["bcc"] = fields.bcc;
  object["subject"] = fields.subject;
  object["body"] = fields.body;
  object["html"] = fields.html;
  object["inReplyTo"] = fields.in_reply_to;
  if (fields.references) object["references"] = *fields.references;
}

void put_optional(json& object, const char* field, const std::optional<std::string>& value) {
  if (value) object[field] = *value;
}

Result<std::vector<Attachment>> attachments(const json& object) {
  std::vector<Attachment> list;
  auto found = object.find("attachments");
  if (found == object.end() || found->is_null()) return list;
  if (!found->is_array()) return Error("the op's attachments is not a list");
  for (const auto& item : *found) {
    if (!item.is_object()) return Error("the op's attachments holds something other than files");
    Attachment attachment;
    attachment.name = VELTRIN_TRY(text_or_empty(item, "name"));
    attachment.mime = VELTRIN_TRY(text_or_empty(item, "mime"));
    attachment.data = VELTRIN_TRY(text_or_empty(item, "data"));
    list.push_back(std::move(attachment));
  }
  return list;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string_view kind_text(OpKind kind) {
  const KindEntry* entry = find_kind(std::optional<OpKind>(kind));
  return entry ? entry->text : "";
}

std::optional<OpKind> parse_kind(std::string_view text) {
  const KindEntry* entry = find_kind(text);
  if (!entry) return std::nullopt;
  return entry->kind;
}

std::string_view kind_name(std::optional<OpKind> kind) {
  const KindEntry* entry = find_kind(kind);
  return entry ? entry->name : "A change";
}

bool is_label_kind(std::optional<OpKind> kind) {
  const KindEntry* entry = find_kind(kind);
  return entry && entry->label_kind;
}

bool is_safe_to_rerun(std::optional<OpKind> kind) {
  const KindEntry* entry = find_kind(kind);
  return !entry || entry->safe_to_rerun;
}

nlohmann::json restore_to_json(const DraftRestore& restore) {
  json object = json::object();
  put_optional(object, "body", restore.body);
  put_optional(object, "html", restore.html);
  put_optional(object, "to", restore.to);
  put_optional(object, "cc", restore.cc);
  put_optional(object, "bcc", restore.bcc);
  if (restore.automatic) object["auto"] = *restore.automatic;
  if (restore.dropped) object["dropped"] = *restore.dropped;
  return object;
}

Result<DraftRestore> restore_from_json(const nlohmann::json& object) {
  if (!object.is_object()) return Error("the op's restore is not a record");
  DraftRestore restore;
  restore.body = VELTRIN_TRY(optional_text(object, "body"));
  restore.html = VELTRIN_TRY(optional_text(object, "html"));
  restore.to = VELTRIN_TRY(optional_text(object, "to"));
  restore.cc = VELTRIN_TRY(optional_text(object, "cc"));
  restore.bcc = VELTRIN_TRY(optional_text(object, "bcc"));
  restore.automatic = VELTRIN_TRY(optional_integer(object, "auto"));
  restore.dropped = VELTRIN_TRY(optional_integer(object, "dropped"));
  return restore;
}

OpKind Op::kind() const {
  return std::visit(Overloaded{
                        [](const LabelsOp&) { return OpKind::kLabels; },
                        [](const TrashOp&) { return OpKind::kTrash; },
                        [](const UntrashOp&) { return OpKind::kUntrash; },
                        [](const DraftOp&) { return OpKind::kDraft; },
                        [](const DiscardDraftOp&) { return OpKind::kDiscardDraft; },
                        [](const SendOp&) { return OpKind::kSend; },
                        [](const RsvpOp&) { return OpKind::kRsvp; },
                        [](const CreateEventOp&) { return OpKind::kCreateEvent; },
                        [](const DeleteEventOp&) { return OpKind::kDeleteEvent; },
                    },
                    payload);
}

std::optional<std::string> Op::thread_id() const {
  return std::visit(Overloaded{
                        [](const LabelsOp& op) -> std::optional<std::string> { return op.thread_id; },
                        [](const TrashOp& op) -> std::optional<std::string> { return op.thread_id; },
                        [](const UntrashOp& op) -> std::optional<std::string> { return op.thread_id; },
                        [](const DraftOp& op) -> std::optional<std::string> { return op.thread_id; },
                        [](const DiscardDraftOp& op) -> std::optional<std::string> { return op.thread_id; },
                        [](const SendOp& op) { return op.thread_id; },
                        [](const RsvpOp&) -> std::optional<std::string> { return std::nullopt; },
                        [](const CreateEventOp&) -> std::optional<std::string> { return std::nullopt; },
                        [](const DeleteEventOp&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    payload);
}

nlohmann::json Op::to_json() const {
  json object = json::object();
  object["kind"] = std::string(kind_text(kind()));
  std::visit(Overloaded{
                 [&](const LabelsOp& op) {
                   object["threadId"] = op.thread_id;
                   object["add"] = op.add;
                   object["remove"] = op.remove;
                 },
                 [&](const TrashOp& op) { object["threadId"] = op.thread_id; },
                 [&](const UntrashOp& op) { object["threadId"] = op.thread_id; },
                 [&](const DraftOp& op) {
                   object["threadId"] = op.thread_id;
                   put_optional(object, "localId", op.local_id);
                   put_optional(object, "gmailThreadId", op.gmail_thread_id);
                   put_message_fields(object, op.message);
                 },
                 [&](const DiscardDraftOp& op) {
                   object["threadId"] = op.thread_id;
                   if (op.restore) object["restore"] = restore_to_json(*op.restore);
                   if (op.drop) object["drop"] = true;
                 },
                 [&](const SendOp& op) {
                   put_optional(object, "threadId", op.thread_id);
                   if (op.from_draft) object["fromDraft"] = true;
                   put_optional(object, "localId", op.local_id);
                   json files = json::array();
                   for (const auto& file : op.attachments) {
                     files.push_back({{"name", file.name}, {"mime", file.mime}, {"data", file.data}});
                   }
                   object["attachments"] = std::move(files);
                   put_message_fields(object, op.message);
                 },
                 [&](const RsvpOp& op) {
                   object["calendarId"] = op.calendar_id;
                   object["eventId"] = op.event_id;
                   object["response"] = op.response;
                 },
                 [&](const CreateEventOp& op) {
                   object["calendarId"] = op.calendar_id;
                   object["event"] = op.event;
                   put_optional(object, "sourceThreadId", op.source_thread_id);
                 },
                 [&](const DeleteEventOp& op) {
                   object["calendarId"] = op.calendar_id;
                   object["eventId"] = op.event_id;
                   object["sendUpdates"] = op.send_updates;
                 },
             },
             payload);
  return object;
}

Result<Op> op_from_json(const nlohmann::json& object) {
  if (!object.is_object()) return Error("the op is not a JSON object");
  auto kind_field = object.find("kind");
  if (kind_field == object.end() || !kind_field->is_string()) return Error("the op has no kind");
  std::string kind_value = kind_field->get<std::string>();
  auto kind = parse_kind(kind_value);
  if (!kind) return Error("this app does not know how to carry out an op of kind " + kind_value);
  switch (*kind) {
    case OpKind::kLabels: {
      LabelsOp op;
      op.thread_id = VELTRIN_TRY(required_text(object, "threadId"));
      op.add = VELTRIN_TRY(text_list(object, "add"));
      op.remove = VELTRIN_TRY(text_list(object, "remove"));
      return Op{op};
    }
    case OpKind::kTrash: return Op{TrashOp{VELTRIN_TRY(required_text(object, "threadId"))}};
    case OpKind::kUntrash: return Op{UntrashOp{VELTRIN_TRY(required_text(object, "threadId"))}};
    case OpKind::kDraft: {
      DraftOp op;
      op.thread_id = VELTRIN_TRY(required_text(object, "threadId"));
      op.local_id = VELTRIN_TRY(optional_text(object, "localId"));
      op.gmail_thread_id = VELTRIN_TRY(optional_text(object, "gmailThreadId"));
      op.message = VELTRIN_TRY(message_fields(object));
      return Op{op};
    }
    case OpKind::kDiscardDraft: {
      DiscardDraftOp op;
      op.thread_id = VELTRIN_TRY(required_text(object, "threadId"));
      auto restore = object.find("restore");
      if (restore != object.end() && !restore->is_null()) op.restore = VELTRIN_TRY(restore_from_json(*restore));
      op.drop = VELTRIN_TRY(flag(object, "drop"));
      return Op{op};
    }
    case OpKind::kSend: {
      SendOp op;
      op.thread_id = VELTRIN_TRY(optional_text(object, "threadId"));
      if (op.thread_id && op.thread_id->empty()) op.thread_id.reset();
      op.from_draft = VELTRIN_TRY(flag(object, "fromDraft"));
      op.local_id = VELTRIN_TRY(optional_text(object, "localId"));
      op.attachments = VELTRIN_TRY(attachments(object));
      op.message = VELTRIN_TRY(message_fields(object));
      return Op{op};
    }
    case OpKind::kRsvp: {
      RsvpOp op;
      op.calendar_id = VELTRIN_TRY(required_text(object, "calendarId"));
      op.event_id = VELTRIN_TRY(required_text(object, "eventId"));
      op.response = VELTRIN_TRY(required_text(object, "response"));
      return Op{op};
    }
    case OpKind::kCreateEvent: {
      CreateEventOp op;
      op.calendar_id = VELTRIN_TRY(required_text(object, "calendarId"));
      auto event = object.find("event");
      if (event == object.end() || !event->is_object()) return Error("the op has no event");
      op.event = *event;
      op.source_thread_id = VELTRIN_TRY(optional_text(object, "sourceThreadId"));
      return Op{op};
    }
    case OpKind::kDeleteEvent: {
      DeleteEventOp op;
      op.calendar_id = VELTRIN_TRY(required_text(object, "calendarId"));
      op.event_id = VELTRIN_TRY(required_text(object, "eventId"));
      op.send_updates = VELTRIN_TRY(text_or_empty(object, "sendUpdates"));
      return Op{op};
    }
  }
  return Error("this app does not know how to carry out an op of kind " + kind_value);
}

Result<Op> parse_op(std::string_view payload_text) {
  json parsed = json::parse(payload_text, nullptr, false);
  if (parsed.is_discarded()) return Error("the op's payload is not readable JSON");
  return op_from_json(parsed);
}

std::optional<Op> inverse_op(const Op& op) {
  if (const auto* labels = std::get_if<LabelsOp>(&op.payload)) {
    return Op{LabelsOp{labels->thread_id, labels->remove, labels->add}};
  }
  if (const auto* trash = std::get_if<TrashOp>(&op.payload)) return Op{UntrashOp{trash->thread_id}};
  if (const auto* untrash = std::get_if<UntrashOp>(&op.payload)) return Op{TrashOp{untrash->thread_id}};
  return std::nullopt;
}

}  // namespace veltrin::outbox
