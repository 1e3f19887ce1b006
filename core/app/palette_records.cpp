#include "core/app/palette_records.h"

#include <array>
#include <utility>

namespace veltrin::app {
namespace {

using nlohmann::json;

struct OwnRecord {
  std::string_view id;
  std::string_view record;  // the action record, as JSON
};

// In the palette's list order.
constexpr std::array kOwnRecords = {
    OwnRecord{"archive", R"({"t":"archive"})"},
    OwnRecord{"inbox", R"({"t":"inbox"})"},
    OwnRecord{"spam", R"({"t":"spam"})"},
    OwnRecord{"expandAll", R"({"t":"expandAll"})"},
    OwnRecord{"star", R"({"t":"star"})"},
    OwnRecord{"unread", R"({"t":"markUnread","back":true})"},
    OwnRecord{"read", R"({"t":"markRead"})"},
    OwnRecord{"summarize", R"({"t":"summarize"})"},
    OwnRecord{"deep", R"({"t":"deep"})"},
    OwnRecord{"saveDraft", R"({"t":"saveDraft"})"},
    OwnRecord{"select", R"({"t":"select.toggle"})"},
    OwnRecord{"selectAll", R"({"t":"select.all"})"},
    OwnRecord{"unsubscribe", R"({"t":"unsubscribe"})"},
    OwnRecord{"snooze", R"({"t":"snooze.open"})"},
    OwnRecord{"draft", R"({"t":"draft"})"},
    OwnRecord{"event", R"({"t":"event"})"},
    OwnRecord{"move", R"({"t":"move.open"})"},
    OwnRecord{"label", R"({"t":"label.open"})"},
    OwnRecord{"compose", R"({"t":"compose.new"})"},
    OwnRecord{"replyAll", R"({"t":"compose.replyAll"})"},
    OwnRecord{"forward", R"({"t":"compose.forward"})"},
    OwnRecord{"muteThread", R"({"t":"mute.thread"})"},
    OwnRecord{"mute", R"({"t":"mute"})"},
    OwnRecord{"print", R"({"t":"print"})"},
    OwnRecord{"images", R"({"t":"images.show"})"},
    OwnRecord{"day", R"({"t":"cal.open","view":"day"})"},
    OwnRecord{"week", R"({"t":"cal.open","view":"week"})"},
    OwnRecord{"theme", R"({"t":"theme"})"},
    OwnRecord{"gmail", R"({"t":"openInGmail"})"},
    OwnRecord{"find", R"({"t":"find.open"})"},
    OwnRecord{"senderPane", R"({"t":"senderPane.toggle"})"},
    OwnRecord{"settings", R"({"t":"settings.open"})"},
    OwnRecord{"trash", R"({"t":"trash"})"},
    OwnRecord{"snoozeTomorrow", R"({"t":"snoozeTomorrow"})"},
    OwnRecord{"slots", R"({"t":"slots.open"})"},
    OwnRecord{"freeTimes", R"({"t":"insertFreeTimes"})"},
    OwnRecord{"agenda", R"({"t":"agenda.toggle"})"},
    OwnRecord{"chat", R"({"t":"chat.toggle"})"},
    OwnRecord{"help", R"({"t":"help.toggle"})"},
    OwnRecord{"snoozedFolder", R"({"t":"goto.folder","folder":"snoozed"})"},
    OwnRecord{"sync", R"({"t":"sync"})"},
    OwnRecord{"disconnect", R"({"t":"disconnect"})"},
};

// A JSON value written as a TypeScript literal: object keys bare when they are names, fields in
// the table's order (`t` first).
std::string typescript_literal(std::string_view record) {
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(record);
  std::string text = "{ ";
  bool first = true;
  for (const auto& [key, field] : value.items()) {
    if (!first) text += ", ";
    first = false;
    text += key + ": " + field.dump();
  }
  return text + " }";
}

}  // namespace

std::optional<nlohmann::json> palette_own_record(std::string_view id) {
  for (const OwnRecord& own : kOwnRecords) {
    if (own.id == id) return json::parse(own.record);
  }
  return std::nullopt;
}

std::string palette_records_typescript() {
  std::string entries;
  for (const OwnRecord& own : kOwnRecords) {
    entries += "  " + std::string(own.id) + ": " + typescript_literal(own.record) + ",\n";
  }
  return "// Written by the palette_records program from core/app/palette_records.cpp; do not edit by hand.\n"
         "// The record a palette command runs on its own. Commands without one (update, restart, log,\n"
         "// triage) run only through `palette.run`.\n"
         "import type { ActionRecord } from \"../state-types\";\n\n"
         "export const OWN_ACTION: Readonly<Record<string, ActionRecord>> = {\n" +
         entries + "};\n";
}

}  // namespace veltrin::app
