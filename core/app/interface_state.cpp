/*
 * Turns the controller's interface state and store rows into the JSON records the page reads.
 * `render_slice` picks one slice and builds its record, handing the larger ones to the toast,
 * counts, status and overlay helpers. `list_row_from` and `open_row_from` build thread records
 * from a store row, the second extending the first. Absent optionals and NULL columns become JSON
 * null rather than a default, so the page can tell a missing value from zero, false or an empty
 * string.
 */
#include "core/app/interface_state.h"

#include <algorithm>

#include "core/app/list_row_record.h"
#include "core/app/status_texts.h"

namespace veltrin::app {
namespace {

using nlohmann::json;

// Each of these three maps a NULL column to JSON null and otherwise reads it as text, an integer
// or a flag, where any nonzero integer is true; a thread with no stream therefore publishes null,
// not 0.
json text_or_null(const store::Row& row, std::string_view column) {
  if (row.is_null(column)) return nullptr;
  return row.text(column);
}
json integer_or_null(const store::Row& row, std::string_view column) {
  if (row.is_null(column)) return nullptr;
  return row.integer(column);
}
json flag_or_null(const store::Row& row, std::string_view column) {
  if (row.is_null(column)) return nullptr;
  return row.integer(column) != 0;
}
// The column holds JSON text, parsed with exceptions off: unparsable text or anything but an array
// gives an empty list, and non-string entries are dropped, so `["INBOX", 3]` becomes `["INBOX"]`.
json labels_of(const store::Row& row) {
  auto labels = json::parse(row.text("labels"), nullptr, false);
  if (!labels.is_array()) return json::array();
  json out = json::array();
  for (auto& label : labels) {
    if (label.is_string()) out.push_back(std::move(label));
  }
  return out;
}
// Any one of three signs is enough: a draft id, a non-empty local draft body, or the DRAFT label,
// the same three the drafts folder's condition tests.
bool has_draft(const store::Row& row, const json& labels) {
  if (!row.is_null("draft_id") || !row.text("draft_body").empty()) return true;
  return std::find(labels.begin(), labels.end(), "DRAFT") != labels.end();
}

std::string_view screen_name(Screen screen) {
  switch (screen) {
    case Screen::kList: return "list";
    case Screen::kThread: return "thread";
    case Screen::kCalendar: return "cal";
  }
  // Reached only for a value outside the three enumerators, which then reads as the list screen.
  return "list";
}

json toast_record(const Toast& toast) {
  json steps = json::array();
  // Only steps carrying an op id are listed, each with its index in `toast.steps`, so steps `[no
  // id, id 7]` publish `[{step: 1, id: 7}]`.
  for (std::size_t index = 0; index < toast.steps.size(); ++index) {
    if (toast.steps[index].op_id) steps.push_back({{"step", index}, {"id", *toast.steps[index].op_id}});
  }
  // Undo is offered when the toast has anything to reverse: its own op id, queued steps or an undo
  // record.
  const bool can_undo = toast.op_id.has_value() || !toast.steps.empty() || toast.undo.has_value();
  return {{"id", toast.id},
          {"text", toast.text},
          {"opId", toast.op_id ? json(*toast.op_id) : json(nullptr)},
          {"steps", std::move(steps)},
          {"sent", toast.sent},
          {"until", toast.until ? json(*toast.until) : json(nullptr)},
          {"threadId", toast.thread_id ? json(*toast.thread_id) : json(nullptr)},
          {"canUndo", can_undo}};
}

json counts_record(const InterfaceState& state) {
  const auto& counts = state.counts;
  json labels = json::object();
  // Label counts become an object keyed by label id; the inbox figure comes from `counts.inbox()`
  // rather than a stored field.
  for (const auto& [id, n] : counts.labels) labels[id] = n;
  return {{"streamCounts", counts.streams},
          {"folderCounts",
           {{"inbox", counts.inbox()},
            {"starred", counts.starred},
            {"snoozed", counts.snoozed},
            {"sent", counts.sent},
            {"drafts", counts.drafts},
            {"archive", counts.archive},
            {"spam", counts.spam},
            {"trash", counts.trash}}},
          {"unsorted", counts.unsorted},
          {"unread", counts.unread},
          {"labelCounts", std::move(labels)},
          {"sortRate", state.sort_rate ? json(*state.sort_rate) : json(nullptr)},
          {"handledToday", state.handled_today}};
}

json status_record(const InterfaceState& state, std::int64_t now_ms, const std::string& agent_off) {
  const auto& sync = state.sync;
  // The chip is derived from the sync progress, the status line, the agent-off text and the
  // current time; `agent` is always published as null here.
  auto chip = status_chip(sync, state.status_line, agent_off, now_ms);
  return {{"statusLine", state.status_line},
          {"sync",
           {{"lastOk", sync.lastOk ? json(*sync.lastOk) : json(nullptr)},
            {"error", sync.error ? json(*sync.error) : json(nullptr)},
            {"indexing", sync.indexing},
            {"done", sync.done},
            {"total", sync.total},
            {"note", sync.note ? json(*sync.note) : json(nullptr)}}},
          {"chip",
           {{"kind", chip.kind},
            {"text", chip.text},
            {"tooltip", chip.tooltip},
            {"progress", chip.progress ? json(*chip.progress) : json(nullptr)}}},
          {"agent", nullptr}};
}

json overlays_record(const InterfaceState& state) {
  static constexpr std::string_view kNames[] = {
      "palette",     "search",           "answer",      "snoozePicker", "movePicker", "labelPicker", "help",
      "agenda",      "alerts",           "accountMenu", "settings",     "chat",       "find",        "gotoArmed",
      "eventDetail", "eventDeleteArmed", "createEvent", "slotPicker",   "compose"};
  json out = json::object();
  // Every one of the nineteen names is always present, false when the state has no entry for it,
  // so the page gets a fixed set of keys; entries in `state.overlays` whose names are not listed
  // here are never published.
  for (auto name : kNames) {
    auto found = state.overlays.find(std::string(name));
    out[std::string(name)] = found != state.overlays.end() && found->second;
  }
  return out;
}

}  // namespace

// Exact, case-sensitive match against the eight folder ids.
bool is_folder_id(std::string_view text) {
  return std::find(std::begin(kFolderIds), std::end(kFolderIds), text) != std::end(kFolderIds);
}

ListRow list_row_from(const store::Row& row, bool woken) {
  json labels = labels_of(row);
  ListRow out;
  out.id = row.text("id");
  out.last_ts = row.integer("last_ts");
  // The id and last time are also kept outside the JSON for the controller. `has_draft` reads
  // `labels` before the final entry moves it into the record; the braced list is evaluated in
  // order, so `labels` must stay last.
  out.value = {{"id", out.id},
               {"last_ts", out.last_ts},
               {"subject", row.text("subject")},
               {"from_name", row.text("from_name")},
               {"from_addr", row.text("from_addr")},
               {"snippet", row.text("snippet")},
               {"msg_count", row.integer("msg_count")},
               {"unread", row.integer("unread") != 0},
               {"starred", row.integer("starred") != 0},
               {"stream", integer_or_null(row, "stream")},
               {"needs_reply", flag_or_null(row, "needs_reply")},
               {"urgency", row.integer("urgency")},
               {"due_ts", integer_or_null(row, "due_ts")},
               {"proposal_ts", integer_or_null(row, "proposal_ts")},
               {"awaiting_since", integer_or_null(row, "awaiting_since")},
               {"followup_ts", integer_or_null(row, "followup_ts")},
               {"has_draft", has_draft(row, labels)},
               {"attach_count", row.integer("attach_count")},
               {"snooze_label", text_or_null(row, "snooze_label")},
               {"snooze_until", integer_or_null(row, "snooze_until")},
               {"woken", woken},
               {"labels", std::move(labels)}};
  return out;
}

json open_row_from(const store::Row& row, bool woken) {
  // Starts from the list record and adds three columns only the thread view uses, each null when
  // the column is NULL.
  auto out = list_row_from(row, woken).value;
  out["ai_reason"] = text_or_null(row, "ai_reason");
  out["no_reply_needed"] = flag_or_null(row, "no_reply_needed");
  out["draft_id"] = text_or_null(row, "draft_id");
  return out;
}

// Each case reads only its own slice's fields; `now_ms` and `agent_off` matter only to the status
// slice.
json render_slice(const InterfaceState& state, Slice slice, std::int64_t now_ms, const std::string& agent_off) {
  switch (slice) {
    case Slice::kBoot:
      return {{"booted", state.booted},
              {"signedIn", state.signed_in},
              {"firstRunNote", state.first_run_note},
              {"switching", state.switching},
              {"demo", state.demo},
              {"connecting", state.connecting},
              {"connectError", state.connect_error}};
    case Slice::kAppearance: return {{"theme", state.theme}, {"textScale", state.text_scale}};
    case Slice::kNav:
      return {{"screen", screen_name(state.screen)},
              {"folder", state.folder},
              {"stream", state.stream ? json(*state.stream) : json(nullptr)},
              {"label", state.label ? json(*state.label) : json(nullptr)},
              {"results", state.results ? json(*state.results) : json(nullptr)},
              {"resultsTitle", state.results_title},
              {"home", state.home},
              {"pageSize", state.page_size}};
    case Slice::kList: {
      json rows = json::array();
      // Rows are published through `list_row_record`, not as their stored value.
      for (const auto& row : state.rows) rows.push_back(list_row_record(row.value));
      return {{"rows", std::move(rows)}, {"canFetchOlder", state.can_fetch_older}, {"loadingMore", state.loading_more}};
    }
    case Slice::kThread:
      return {{"openRow", state.open_row ? *state.open_row : json(nullptr)},
              {"messages", state.messages},
              {"reply", state.reply ? *state.reply : json(nullptr)},
              {"expandAll", state.expand_all ? json(*state.expand_all) : json(nullptr)},
              {"opened", state.opened},
              {"imagesShown", state.images_shown},
              {"unsubscribed", state.unsubscribed ? *state.unsubscribed : json(nullptr)}};
    case Slice::kCounts: return counts_record(state);
    case Slice::kToast: return {{"toast", state.toast ? toast_record(*state.toast) : json(nullptr)}};
    case Slice::kDialogs: {
      json confirm = nullptr;
      if (state.confirm) {
        confirm = {
            {"title", state.confirm->title}, {"detail", state.confirm->detail}, {"action", state.confirm->action}};
      }
      json error = nullptr;
      if (state.error_dialog) {
        const auto& dialog = *state.error_dialog;
        error = {{"text", dialog.text},
                 {"title", dialog.title},
                 {"calm", dialog.calm},
                 {"action", dialog.action.empty() ? json(nullptr) : json(dialog.action)}};
      }
      return {{"confirm", std::move(confirm)},
              {"errorDetail", std::move(error)},
              {"accountError", state.account_error ? *state.account_error : json(nullptr)}};
    }
    case Slice::kOverlays: return overlays_record(state);
    case Slice::kLabels: return {{"labels", state.labels}, {"kept", state.kept_labels}};
    case Slice::kIdentity: return state.identity;
    case Slice::kAccounts: {
      json accounts = json::array();
      // Only each account's id and address reach the page.
      for (const auto& account : state.accounts) accounts.push_back({{"id", account.id}, {"address", account.address}});
      return {{"accounts", std::move(accounts)}, {"activeId", state.active_account}, {"unread", state.account_unread}};
    }
    case Slice::kAlerts: return {{"alerts", state.alerts}};
    case Slice::kStatus: return status_record(state, now_ms, agent_off);
    case Slice::kSettings: return {{"prefs", state.prefs}};
    case Slice::kActions: return {{"supported", state.supported_actions}};
    case Slice::kListCursor: return {{"cursor", state.cursor}, {"selection", state.selection}};
    case Slice::kReply: return {{"reply", state.reply_box}};
    case Slice::kCompose: return state.compose;
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

}  // namespace veltrin::app
