// The dispatcher and its one table: each action id this build carries out, with its handler. An
// id of the catalogue without a line here belongs to a feature not built yet and is refused.
#include <algorithm>
#include <map>
#include <optional>

#include "core/app/action_catalog.h"
#include "core/app/action_internal.h"
#include "core/app/composer.h"
#include "core/app/composer_actions.h"
#include "core/app/controller.h"
#include "core/app/palette_records.h"
#include "core/app/recent_errors.h"
#include "core/app/status_texts.h"

namespace veltrin::app {

using nlohmann::json;
using Outcome = Task<Result<void>>;

Error invalid(std::string_view id, std::string_view problem) {
  return Error("invalid arguments for action " + std::string(id) + ": " + std::string(problem));
}

struct ActionHandlers {
  static Outcome cursor(Controller& self, const json& record) {
    const auto to = record["to"].get<std::int64_t>();
    if (to < 0 || to >= static_cast<std::int64_t>(self.state_.rows.size())) {
      co_return invalid("cursor", "to is outside the list");
    }
    self.set_cursor(static_cast<int>(to));
    co_return Result<void>();
  }

  static Outcome cursor_end(Controller& self, const json& record) {
    if (self.state_.rows.empty()) co_return Result<void>();
    self.set_cursor(record["to"] == "start" ? 0 : static_cast<int>(self.state_.rows.size()) - 1);
    co_return Result<void>();
  }

  static Outcome stream(Controller& self, const json& record) {
    const int index = record["index"].get<int>();
    self.show_list([index](InterfaceState& state) {
      state.folder = "inbox";
      state.stream = index;
    });
    co_return co_await self.loadList();
  }

  static Outcome goto_arm(Controller& self, const json&) {
    self.state_.overlays["gotoArmed"] = !self.state_.overlays["gotoArmed"];
    self.mark(Slice::kOverlays);
    co_return Result<void>();
  }

  static Outcome goto_folder(Controller& self, const json& record) {
    std::string folder = record["folder"];
    self.state_.overlays["gotoArmed"] = false;
    self.mark(Slice::kOverlays);
    self.show_list([folder](InterfaceState& state) {
      state.folder = folder;
      state.stream.reset();
    });
    co_return co_await self.loadList();
  }

  static Outcome label_show(Controller& self, const json& record) {
    std::optional<std::string> label;
    if (record["label"].is_string()) label = record["label"].get<std::string>();
    self.show_list([label](InterfaceState& state) { state.label = label; });
    co_return co_await self.loadList();
  }

  static Outcome home_open(Controller& self, const json&) {
    const auto& streams = self.state_.counts.streams;
    auto first = std::find_if(streams.begin(), streams.end(), [](std::int64_t n) { return n > 0; });
    self.state_.home = false;
    self.mark(Slice::kNav);
    if (first == streams.end()) co_return Result<void>();
    json record;
    record["t"] = "stream";
    record["index"] = first - streams.begin();
    co_return co_await stream(self, record);
  }

  static Outcome home_close(Controller& self, const json&) {
    self.state_.home = false;
    self.mark(Slice::kNav);
    co_return Result<void>();
  }

  static Outcome open(Controller& self, const json&) {
    if (self.state_.rows.empty()) co_return Result<void>();
    auto id = self.state_.rows[static_cast<std::size_t>(self.state_.cursor)].id;
    co_return co_await self.openThread(std::move(id));
  }

  static Outcome back(Controller& self, const json& record) {
    if (record.value("exitSearch", false)) {
      self.show_list([](InterfaceState&) {});  // drops the result list and starts afresh
      co_return co_await self.loadList();
    }
    // Back to the list the thread was opened from: its conditions, rows, cursor and selection stay.
    self.composer_->screenChanged();
    self.state_.screen = Screen::kList;
    self.state_.overlays["find"] = false;
    self.mark(Slice::kNav);
    self.mark(Slice::kOverlays);
    co_return Result<void>();
  }

  static Outcome thread_open(Controller& self, const json& record) {
    std::string id = record["threadId"];
    co_return co_await self.openThread(std::move(id));
  }

  static Outcome thread_goto(Controller& self, const json& record) {
    std::string id = record["threadId"];
    co_return co_await self.gotoThread(std::move(id));
  }

  static Outcome list_more(Controller& self, const json&) { co_return co_await self.loadMore(); }

  static Outcome select_toggle(Controller& self, const json&) {
    auto& state = self.state_;
    if (state.rows.empty()) co_return Result<void>();
    const auto& id = state.rows[static_cast<std::size_t>(state.cursor)].id;
    if (!state.selection.erase(id)) state.selection.insert(id);
    self.mark(Slice::kListCursor);
    self.set_cursor(std::min(state.cursor + 1, static_cast<int>(state.rows.size()) - 1));
    co_return Result<void>();
  }

  static Outcome select_all(Controller& self, const json&) {
    auto& state = self.state_;
    const bool all = !state.rows.empty() && state.selection.size() == state.rows.size() &&
                     std::all_of(state.rows.begin(), state.rows.end(),
                                 [&state](const ListRow& row) { return state.selection.contains(row.id); });
    state.selection.clear();
    if (!all) {
      for (const auto& row : state.rows) state.selection.insert(row.id);
    }
    self.mark(Slice::kListCursor);
    co_return Result<void>();
  }

  static Outcome select_extend(Controller& self, const json& record) {
    auto& state = self.state_;
    if (state.rows.empty()) co_return Result<void>();
    const int last = static_cast<int>(state.rows.size()) - 1;
    const int from = state.cursor;
    const int to = std::clamp(from + record["by"].get<int>(), 0, last);
    for (int index = std::min(from, to); index <= std::max(from, to); ++index) {
      state.selection.insert(state.rows[static_cast<std::size_t>(index)].id);
    }
    self.mark(Slice::kListCursor);
    self.set_cursor(to);
    co_return Result<void>();
  }

  static Outcome select_row(Controller& self, const json& record) {
    const std::string id = record["threadId"];
    auto& state = self.state_;
    if (std::none_of(state.rows.begin(), state.rows.end(), [&id](const ListRow& row) { return row.id == id; })) {
      co_return invalid("select.row", "threadId is not a row of the list");
    }
    if (!state.selection.erase(id)) state.selection.insert(id);
    self.mark(Slice::kListCursor);
    co_return Result<void>();
  }

  // Runs a palette command: the palette closes first, then the command's own record goes through
  // the dispatcher like any other (refused there when its feature has not landed), or the controller
  // runs the few commands that have no record of their own.
  static Outcome palette_run(Controller& self, const json& record) {
    const std::string id = record["id"];
    std::optional<json> own = palette_own_record(id);
    if (id == "update" || id == "restart") co_return Error("palette command " + id + " is not available yet");
    if (!own && id != "log" && id != "triage") co_return invalid("palette.run", "id is not a palette command");
    if (auto open = self.state_.overlays.find("palette"); open != self.state_.overlays.end() && open->second) {
      open->second = false;
      self.mark(Slice::kOverlays);
    }
    if (own) co_return co_await self.dispatch(std::move(*own));
    if (id == "log") {
      auto read = co_await read_recent_errors(self.parts_.store);
      auto text = VELTRIN_CO_TRY(std::move(read));
      self.state_.error_dialog = error_dialog_for(std::move(text), true);
      self.mark(Slice::kDialogs);
      co_return Result<void>();
    }
    co_return co_await ThreadActions::resort_stream(self);
  }

  static Outcome error_show(Controller& self, const json&) {
    if (!self.state_.sync.error) co_return Result<void>();
    self.state_.error_dialog = error_dialog_for(*self.state_.sync.error, false);
    self.mark(Slice::kDialogs);
    co_return Result<void>();
  }

  static Outcome toggle_overlay(Controller& self, const std::string& name) {
    self.state_.overlays[name] = !self.state_.overlays[name];
    self.mark(Slice::kOverlays);
    co_return Result<void>();
  }
  static Outcome alerts_toggle(Controller& self, const json&) { co_return co_await toggle_overlay(self, "alerts"); }
  // The palette's text and highlight are the page's; it starts them afresh whenever the palette opens.
  static Outcome palette_toggle(Controller& self, const json&) { co_return co_await toggle_overlay(self, "palette"); }
  static Outcome help_toggle(Controller& self, const json&) {
    self.state_.overlays["agenda"] = false;
    co_return co_await toggle_overlay(self, "help");
  }
  static Outcome account_toggle(Controller& self, const json&) {
    co_return co_await toggle_overlay(self, "accountMenu");
  }

  static Outcome select_clear(Controller& self, const json&) {
    self.state_.selection.clear();
    self.mark(Slice::kListCursor);
    co_return Result<void>();
  }

  static Outcome message_toggle(Controller& self, const json& record) {
    const std::string id = record["messageId"];
    auto& messages = self.state_.messages;
    if (std::none_of(messages.begin(), messages.end(), [&id](const json& message) { return message["id"] == id; })) {
      co_return invalid("message.toggle", "messageId is not a message of the open thread");
    }
    if (!self.state_.opened.erase(id)) self.state_.opened.insert(id);
    self.mark(Slice::kThread);
    co_return Result<void>();
  }

  static Outcome expand_all(Controller& self, const json&) {
    auto& state = self.state_;
    state.expand_all = !state.expand_all.value_or(false);
    state.opened.clear();
    self.mark(Slice::kThread);
    co_return Result<void>();
  }

  static Outcome images_show(Controller& self, const json&) {
    self.state_.images_shown = true;
    self.mark(Slice::kThread);
    co_return Result<void>();
  }

  static Outcome set_overlay(Controller& self, std::string_view name, bool open) {
    self.state_.overlays[std::string(name)] = open;
    self.mark(Slice::kOverlays);
    co_return Result<void>();
  }
  static Outcome find_open(Controller& self, const json&) { co_return co_await set_overlay(self, "find", true); }
  static Outcome find_close(Controller& self, const json&) { co_return co_await set_overlay(self, "find", false); }
  static Outcome palette_close(Controller& self, const json&) {
    co_return co_await set_overlay(self, "palette", false);
  }

  static Outcome undo(Controller& self, const json&) { co_return co_await self.undo(); }

  static Outcome archive(Controller& self, const json&) { co_return co_await self.archive_targets(); }

  static Outcome mark_read(Controller& self, const json&) {
    auto targets = self.targets();
    for (auto& id : targets) {
      auto marked = co_await self.mark_read(id);
      VELTRIN_CO_TRY(std::move(marked));
    }
    co_return co_await self.refreshRows(std::move(targets));
  }

  static Outcome theme(Controller& self, const json&) {
    const std::string wanted = self.state_.theme == "dark" ? "Light" : "Dark";
    json change;
    change["changes"]["theme"] = wanted;
    co_return co_await settings_change(self, change);
  }

  static Outcome system_dark(Controller& self, const json& record) {
    self.state_.system_dark = record["dark"].get<bool>();
    self.resolve_theme();
    co_return Result<void>();
  }

  static Outcome sync(Controller& self, const json&) {
    co_await self.syncNow("manual:sync");
    co_return Result<void>();
  }

  static Outcome settings_change(Controller& self, const json& record) {
    const auto& changes = record["changes"];
    for (const auto& [key, value] : changes.items()) {
      const auto* spec = store::find_setting(key);
      if (spec == nullptr) co_return invalid("settings.change", "there is no setting " + key);
      if (value.type() != spec->default_value.type() && !(value.is_number() && spec->default_value.is_number())) {
        co_return invalid("settings.change", key + " has the wrong type");
      }
      if (!spec->allowed.empty() &&
          (!value.is_string() ||
           std::find(spec->allowed.begin(), spec->allowed.end(), value.get<std::string>()) == spec->allowed.end())) {
        co_return invalid("settings.change", key + " is not one of its allowed values");
      }
    }
    if (!self.settings_) co_return Error("the settings are not loaded yet");
    self.settings_->apply(changes);
    self.state_.prefs = self.settings_->current();
    self.mark(Slice::kSettings);
    self.resolve_theme();
    co_return Result<void>();
  }

  static Outcome connect(Controller& self, const json&) { co_return co_await self.connect(); }

  static Outcome confirm_close(Controller& self, const json&) {
    auto& state = self.state_;
    if (state.account_error) {
      state.account_error.reset();
    } else if (state.error_dialog) {
      state.error_dialog.reset();
    } else {
      state.confirm.reset();
    }
    self.mark(Slice::kDialogs);
    co_return Result<void>();
  }

  static Outcome confirm_go(Controller& self, const json&) {
    auto& state = self.state_;
    if (state.error_dialog) {
      // "Reconnect" belongs to the accounts feature; "Try again" syncs now.
      if (state.error_dialog->action != "Try again") co_return Error("reconnect is not available yet");
      state.error_dialog.reset();
      self.mark(Slice::kDialogs);
      co_await self.syncNow("manual:sync");
      co_return Result<void>();
    }
    if (state.confirm) co_return co_await ThreadActions::confirm_go(self);
    co_return Error("there is nothing to confirm");
  }
};

namespace {

using Handler = Outcome (*)(Controller&, const json&);
using H = ActionHandlers;

const std::map<std::string_view, Handler>& handler_table() {
  static const std::map<std::string_view, Handler> kTable = {
      {"open", &H::open},
      {"back", &H::back},
      {"cursor", &H::cursor},
      {"cursor.end", &H::cursor_end},
      {"stream", &H::stream},
      {"goto.arm", &H::goto_arm},
      {"goto.folder", &H::goto_folder},
      {"label.show", &H::label_show},
      {"home.open", &H::home_open},
      {"home.close", &H::home_close},
      {"select.toggle", &H::select_toggle},
      {"select.all", &H::select_all},
      {"select.extend", &H::select_extend},
      {"select.clear", &H::select_clear},
      {"select.row", &H::select_row},
      {"error.show", &H::error_show},
      {"palette.toggle", &H::palette_toggle},
      {"palette.close", &H::palette_close},
      {"palette.run", &H::palette_run},
      {"help.toggle", &H::help_toggle},
      {"alerts.toggle", &H::alerts_toggle},
      {"account.toggle", &H::account_toggle},
      {"thread.open", &H::thread_open},
      {"thread.goto", &H::thread_goto},
      {"list.more", &H::list_more},
      {"message.toggle", &H::message_toggle},
      {"expandAll", &H::expand_all},
      {"images.show", &H::images_show},
      {"find.open", &H::find_open},
      {"find.close", &H::find_close},
      {"undo", &H::undo},
      {"archive", &H::archive},
      {"markRead", &ThreadActions::mark_read},
      {"theme", &H::theme},
      {"system.dark", &H::system_dark},
      {"sync", &H::sync},
      {"settings.change", &H::settings_change},
      {"confirm.close", &H::confirm_close},
      {"confirm.go", &H::confirm_go},
      {"connect", &H::connect},
      // thread operations (thread_actions.cpp)
      {"inbox", &ThreadActions::inbox},
      {"spam", &ThreadActions::spam},
      {"trash", &ThreadActions::trash},
      {"star", &ThreadActions::star},
      {"row.star", &ThreadActions::row_star},
      {"markUnread", &ThreadActions::mark_unread},
      {"mute.thread", &ThreadActions::mute_thread},
      {"snooze.open", &ThreadActions::snooze_open},
      {"move.open", &ThreadActions::move_open},
      {"label.open", &ThreadActions::label_open},
      {"picker.close", &ThreadActions::picker_close},
      {"snooze.pick", &ThreadActions::snooze_record},
      {"snoozeTomorrow", &ThreadActions::snooze_record},
      {"snooze.until", &ThreadActions::snooze_record},
      {"label.toggle", &ThreadActions::label_toggle},
      {"label.create", &ThreadActions::label_create},
      {"unsubscribe", &ThreadActions::unsubscribe},
      {"unsubscribe.archiveRest", &ThreadActions::archive_rest},
      {"attachment.open", &ThreadActions::attachment_open},
      {"attachment.save", &ThreadActions::attachment_save},
      {"move.pick", &ThreadActions::move_pick},
      {"mute", &ThreadActions::mute_sender},
      {"reply", &composer_actions::reply},
      {"reply.type", &composer_actions::reply_type},
      {"reply.address", &composer_actions::reply_address},
      {"reply.addCc", &composer_actions::reply_add_cc},
      {"send", &composer_actions::send},
      {"saveDraft", &composer_actions::save_draft},
      {"discardDraft", &composer_actions::discard_draft},
      {"compose.new", &composer_actions::compose_new},
      {"compose.replyAll", &composer_actions::compose_reply_all},
      {"compose.forward", &composer_actions::compose_forward},
      {"compose.change", &composer_actions::compose_change},
      {"compose.attach", &composer_actions::compose_attach},
      {"compose.removeFile", &composer_actions::compose_remove_file},
      {"compose.close", &composer_actions::compose_close},
      {"compose.discard", &composer_actions::compose_discard},
      {"mailto", &composer_actions::mailto},
  };
  return kTable;
}

}  // namespace

std::vector<std::string> supported_action_ids() {
  std::vector<std::string> ids;
  for (const auto& spec : action_catalog()) {
    if (handler_table().contains(spec.id)) ids.emplace_back(spec.id);
  }
  return ids;
}

Task<Result<void>> Controller::dispatch(json action) {
  if (!action.is_object()) co_return Error("invalid action record: it must be an object");
  if (!action.contains("t") || !action["t"].is_string()) co_return Error("invalid action record: t must be text");
  const std::string id = action["t"];
  const auto* spec = find_action(id);
  if (spec == nullptr) co_return Error("unknown action " + cut(id, 80));
  if (auto problem = check_action(*spec, action)) co_return invalid(id, *problem);
  auto handler = handler_table().find(spec->id);
  if (handler == handler_table().end()) co_return Error(id + " is not available yet");
  if (state_.switching) co_return Result<void>();
  co_return co_await handler->second(*this, action);
}

}  // namespace veltrin::app
