#include "core/app/action_catalog.h"

#include <algorithm>

#include "core/app/interface_state.h"

namespace veltrin::app {
namespace {

using Kind = ArgumentKind;

constexpr ActionArgument kTo[] = {{"to", Kind::kInteger}};
constexpr ActionArgument kToEnd[] = {{"to", Kind::kStartOrEnd}};
constexpr ActionArgument kIndex[] = {{"index", Kind::kStreamIndex}};
constexpr ActionArgument kAnyIndex[] = {{"index", Kind::kInteger}};
constexpr ActionArgument kFolder[] = {{"folder", Kind::kFolder}};
constexpr ActionArgument kLabel[] = {{"label", Kind::kTextOrNull}};
constexpr ActionArgument kBy[] = {{"by", Kind::kStep}};
constexpr ActionArgument kThreadId[] = {{"threadId", Kind::kText}};
constexpr ActionArgument kMessageId[] = {{"messageId", Kind::kText}};
constexpr ActionArgument kExitSearch[] = {{"exitSearch", Kind::kOptionalBool}};
constexpr ActionArgument kBack[] = {{"back", Kind::kOptionalBool}};
constexpr ActionArgument kCmd[] = {{"cmd", Kind::kText}};
constexpr ActionArgument kResponse[] = {{"response", Kind::kText}};
constexpr ActionArgument kView[] = {{"view", Kind::kText}};
constexpr ActionArgument kDays[] = {{"days", Kind::kInteger}};
constexpr ActionArgument kId[] = {{"id", Kind::kText}};
constexpr ActionArgument kChanges[] = {{"changes", Kind::kObject}};
constexpr ActionArgument kDark[] = {{"dark", Kind::kBool}};
constexpr ActionArgument kAccountId[] = {{"accountId", Kind::kText}};
constexpr ActionArgument kOpId[] = {{"opId", Kind::kInteger}};
constexpr ActionArgument kUntil[] = {{"until", Kind::kInteger}};
constexpr ActionArgument kLabelId[] = {{"labelId", Kind::kText}};
constexpr ActionArgument kLabelCreate[] = {{"name", Kind::kText}, {"apply", Kind::kBool}};
constexpr ActionArgument kAttachment[] = {{"messageId", Kind::kText}, {"partId", Kind::kText}};
constexpr ActionArgument kAttachmentSave[] = {
    {"messageId", Kind::kText}, {"partId", Kind::kText}, {"saveAs", Kind::kBool}};
constexpr ActionArgument kReplyTyped[] = {{"body", Kind::kText}, {"html", Kind::kTextOrNull}};
constexpr ActionArgument kReplyAddressed[] = {{"to", Kind::kTextOrNull}, {"cc", Kind::kText}, {"bcc", Kind::kText}};
constexpr ActionArgument kComposeFields[] = {{"fields", Kind::kObject}};
constexpr ActionArgument kComposeFiles[] = {{"files", Kind::kList}};
constexpr ActionArgument kUrl[] = {{"url", Kind::kText}};
constexpr ActionArgument kProvider[] = {{"provider", Kind::kText}};

constexpr ActionSpec kCatalog[] = {
    {"open", {}},
    {"back", kExitSearch},
    {"cursor", kTo},
    {"cursor.end", kToEnd},
    {"stream", kIndex},
    {"goto.arm", {}},
    {"goto.folder", kFolder},
    {"label.show", kLabel},
    {"home.open", {}},
    {"home.close", {}},
    {"select.toggle", {}},
    {"select.all", {}},
    {"select.extend", kBy},
    {"select.clear", {}},
    {"select.row", kThreadId},
    {"row.star", kThreadId},
    {"thread.open", kThreadId},
    {"thread.goto", kThreadId},
    {"list.more", {}},
    {"message.toggle", kMessageId},
    {"archive", {}},
    {"inbox", {}},
    {"spam", {}},
    {"trash", {}},
    {"star", {}},
    {"markRead", {}},
    {"markUnread", kBack},
    {"mute", {}},
    {"mute.thread", {}},
    {"unsubscribe", {}},
    {"snooze.open", {}},
    {"move.open", {}},
    {"label.open", {}},
    {"picker.close", {}},
    {"snooze.pick", kAnyIndex},
    {"move.pick", kIndex},
    {"snoozeTomorrow", {}},
    {"snooze.until", kUntil},
    {"label.toggle", kLabelId},
    {"label.create", kLabelCreate},
    {"attachment.open", kAttachment},
    {"attachment.save", kAttachmentSave},
    {"undo", {}},
    {"expandAll", {}},
    {"images.show", {}},
    {"print", {}},
    {"find.open", {}},
    {"find.close", {}},
    {"reply", {}},
    {"compose.new", {}},
    {"compose.replyAll", {}},
    {"compose.forward", {}},
    {"compose.close", {}},
    {"compose.discard", {}},
    {"send", {}},
    {"draft", {}},
    {"saveDraft", {}},
    {"discardDraft", {}},
    {"format", kCmd},
    {"summarize", {}},
    {"deep", {}},
    {"openInGmail", {}},
    {"event", {}},
    {"create.close", {}},
    {"create.pick", kAnyIndex},
    {"create.book", {}},
    {"rsvp", kResponse},
    {"event.close", {}},
    {"event.delete.arm", {}},
    {"event.delete.cancel", {}},
    {"event.delete.confirm", {}},
    {"cal.open", kView},
    {"cal.back", {}},
    {"cal.step", kDays},
    {"cal.today", {}},
    {"agenda.toggle", {}},
    {"slots.open", {}},
    {"slots.close", {}},
    {"slots.pick", kAnyIndex},
    {"slots.insert", {}},
    {"insertFreeTimes", {}},
    {"settings.open", {}},
    {"settings.close", {}},
    {"palette.toggle", {}},
    {"palette.close", {}},
    {"palette.move", kTo},
    {"palette.run", kId},
    {"palette.ask", {}},
    {"palette.cites", {}},
    {"search.open", {}},
    {"help.toggle", {}},
    {"senderPane.toggle", {}},
    {"senderPane.show", {}},
    {"chat.toggle", {}},
    {"chat.close", {}},
    {"alerts.close", {}},
    {"account.close", {}},
    {"confirm.close", {}},
    {"confirm.go", {}},
    {"alerts.toggle", {}},
    {"account.toggle", {}},
    {"error.show", {}},
    {"agent.use", kProvider},
    {"agent.check", {}},
    {"theme", {}},
    {"system.dark", kDark},
    {"sync", {}},
    {"settings.change", kChanges},
    {"account.switch", kAccountId},
    {"account.add", {}},
    {"reconnect", {}},
    {"disconnect", {}},
    {"alert.dismiss", kId},
    {"alerts.dismissAll", {}},
    {"op.retry", kOpId},
    {"connect", {}},
    {"unsubscribe.archiveRest", {}},
    {"reply.type", kReplyTyped},
    {"reply.address", kReplyAddressed},
    {"reply.addCc", {}},
    {"compose.change", kComposeFields},
    {"compose.attach", kComposeFiles},
    {"compose.removeFile", kAnyIndex},
    {"mailto", kUrl},
};

std::optional<std::string> check_argument(const ActionArgument& argument, const nlohmann::json& record) {
  const std::string name(argument.name);
  const bool present = record.contains(name);
  if (!present) {
    if (argument.kind == Kind::kOptionalBool) return std::nullopt;
    return name + " is missing";
  }
  const auto& value = record[name];
  switch (argument.kind) {
    case Kind::kInteger:
      if (!value.is_number_integer()) return name + " must be an integer";
      return std::nullopt;
    case Kind::kStreamIndex:
      if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 8) {
        return name + " must be a stream index from 0 to 8";
      }
      return std::nullopt;
    case Kind::kStep:
      if (!value.is_number_integer() || (value.get<std::int64_t>() != 1 && value.get<std::int64_t>() != -1)) {
        return name + " must be 1 or -1";
      }
      return std::nullopt;
    case Kind::kText:
      if (!value.is_string()) return name + " must be text";
      return std::nullopt;
    case Kind::kTextOrNull:
      if (!value.is_string() && !value.is_null()) return name + " must be text or null";
      return std::nullopt;
    case Kind::kOptionalBool:
    case Kind::kBool:
      if (!value.is_boolean()) return name + " must be true or false";
      return std::nullopt;
    case Kind::kObject:
      if (!value.is_object()) return name + " must be an object";
      return std::nullopt;
    case Kind::kFolder:
      if (!value.is_string() || !is_folder_id(value.get_ref<const std::string&>()))
        return name + " must be a folder id";
      return std::nullopt;
    case Kind::kStartOrEnd:
      if (value != "start" && value != "end") return name + " must be \"start\" or \"end\"";
      return std::nullopt;
    case Kind::kList:
      if (!value.is_array()) return name + " must be a list";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::span<const ActionSpec> action_catalog() {
  return kCatalog;
}

const ActionSpec* find_action(std::string_view id) {
  auto found =
      std::find_if(std::begin(kCatalog), std::end(kCatalog), [id](const ActionSpec& spec) { return spec.id == id; });
  return found == std::end(kCatalog) ? nullptr : &*found;
}

std::optional<std::string> check_action(const ActionSpec& spec, const nlohmann::json& record) {
  for (const auto& argument : spec.arguments) {
    if (auto problem = check_argument(argument, record)) return problem;
  }
  return std::nullopt;
}

}  // namespace veltrin::app
