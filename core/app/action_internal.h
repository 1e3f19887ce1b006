// What the action handlers share inside the controller: the refusal of a record that does not fit
// the state, and the thread operations (thread_actions.cpp) that the action table points at.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/thread_actions.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/bulk_steps.h"

namespace veltrin::app {

// "invalid arguments for action <id>: <problem>"
Error invalid(std::string_view id, std::string_view problem);

// A thread an operation acts on: its id and the page's record of it (list row or open row).
struct ThreadTarget {
  std::string id;
  nlohmann::json value;
};

struct PendingUnsubscribe {
  UnsubscribeChoice choice;
  std::string address;
  std::string sender;
};

// What the thread operations remember until the interface reloads.
struct ThreadActionMemory {
  bool snooze_label_failed = false;
  std::set<std::string> kept_labels;  // created from the sidebar: kept visible
  std::optional<PendingUnsubscribe> pending_unsubscribe;
};

enum class DownloadMode { kOpen, kSave, kSaveAs };

struct ThreadActions {
  using Outcome = Task<Result<void>>;
  using Json = nlohmann::json;

  static Outcome inbox(Controller& self, const Json& record);
  static Outcome spam(Controller& self, const Json& record);
  static Outcome trash(Controller& self, const Json& record);
  static Outcome star(Controller& self, const Json& record);
  static Outcome row_star(Controller& self, const Json& record);
  static Outcome mark_read(Controller& self, const Json& record);
  static Outcome mark_unread(Controller& self, const Json& record);
  static Outcome mute_thread(Controller& self, const Json& record);
  static Outcome snooze_open(Controller& self, const Json& record);
  static Outcome move_open(Controller& self, const Json& record);
  static Outcome label_open(Controller& self, const Json& record);
  static Outcome picker_close(Controller& self, const Json& record);
  // `snooze.pick`, `snoozeTomorrow`, `snooze.until`: the page adds `until` and `label`.
  static Outcome snooze_record(Controller& self, const Json& record);
  static Outcome label_toggle(Controller& self, const Json& record);
  static Outcome label_create(Controller& self, const Json& record);
  static Outcome unsubscribe(Controller& self, const Json& record);
  static Outcome archive_rest(Controller& self, const Json& record);
  static Outcome attachment_open(Controller& self, const Json& record);
  static Outcome attachment_save(Controller& self, const Json& record);
  // The confirm dialog's button when an unsubscribe asked for it.
  static Outcome confirm_go(Controller& self);

  // The user's placements (stream_actions.cpp): `move.pick` moves the current thread to stream
  // `index`; `mute` mutes its sender.
  static Outcome move_pick(Controller& self, const Json& record);
  static Outcome mute_sender(Controller& self, const Json& record);
  // Re-sorts every row of the current list (the palette's "triage"); needs `ActionServices::resort`.
  static Outcome resort_stream(Controller& self);

  // Snoozes one thread until `until` (epoch ms), `label` naming the time.
  static Outcome snooze(Controller& self, ThreadTarget thread, std::int64_t until, std::string label);

 private:
  static std::vector<ThreadTarget> records(Controller& self, const std::vector<std::string>& ids);
  static std::vector<ThreadTarget> targets(Controller& self);
  static std::optional<ThreadTarget> current(Controller& self);
  static ThreadActionMemory& memory(Controller& self);
  static void clear_selection(Controller& self);
  static void to_list(Controller& self);
  static std::optional<std::string> snoozed_label_id(Controller& self);
  static std::string label_name(Controller& self, const std::string& id);
  static Outcome move_to_inbox(Controller& self, std::vector<ThreadTarget> chosen);
  static Outcome star_one(Controller& self, ThreadTarget target);
  static Outcome read_state(Controller& self, bool read);
  static Outcome open_picker(Controller& self, std::string_view name);
  static Task<std::optional<std::string>> ensure_snoozed_label(Controller& self);
  static Outcome apply_label(Controller& self, std::string label);
  static Outcome post_one_click(Controller& self, UnsubscribeChoice choice);
  static Outcome unsubscribed(Controller& self, std::string address, std::string name);
  // A change whose steps may carry no op (a move within the inbox): its toast still offers Undo.
  static Outcome placement(Controller& self, std::string name, std::vector<outbox::BulkStep> steps);
  static Outcome download(Controller& self, std::string message_id, std::string part_id, DownloadMode mode);
};

}  // namespace veltrin::app
