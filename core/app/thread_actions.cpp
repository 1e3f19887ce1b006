// The thread operations: which threads each acts on, which of them it keeps, the steps of its bulk
// change, its toast, and what it says when there is nothing to do.
#include "core/app/thread_actions.h"

#include <algorithm>

#include "core/app/action_internal.h"
#include "core/app/controller.h"
#include "core/app/status_texts.h"
#include "core/outbox/bulk_steps.h"

namespace veltrin::app {

using nlohmann::json;
using Outcome = Task<Result<void>>;

namespace {

// Toast lifetimes in milliseconds: unsubscribe outcomes, unsubscribe failures, the waiting
// download toast, finished downloads, and opened files.
constexpr std::int64_t kUnsubscribeToastMs = 4000;
constexpr std::int64_t kUnsubscribeFailureMs = 5000;
// The "Opening…"/"Downloading…" toast is given a minute so it can last through the fetch; each
// outcome path shows its own toast afterwards.
constexpr std::int64_t kDownloadWaitMs = 60'000;
constexpr std::int64_t kDownloadDoneMs = 6000;
constexpr std::int64_t kOpenedMs = 3000;
// Compared by exact name against state_.labels to find the label's id.
constexpr std::string_view kSnoozedLabelName = "Snoozed";

// A value whose "labels" is not an array counts as carrying no label.
bool has_label(const json& value, std::string_view label) {
  const auto& labels = value["labels"];
  return labels.is_array() && std::find(labels.begin(), labels.end(), label) != labels.end();
}

// A missing or empty subject reads "(no subject)".
std::string subject_of(const json& value) {
  std::string subject = value.value("subject", std::string());
  return subject.empty() ? std::string("(no subject)") : subject;
}

// "<verb> · <subject>" for one thread, "<verb> · <n> threads" for several.
std::string toast_name(std::string_view verb, const std::vector<ThreadTarget>& kept) {
  // With one thread the subject is named, e.g. "Deleted · Lunch"; otherwise the count is, e.g.
  // "Deleted · 4 threads".
  if (kept.size() == 1) return std::string(verb) + " · " + subject_of(kept.front().value);
  return std::string(verb) + " · " + std::to_string(kept.size()) + " threads";
}

// Only local statements and undo statements are merged; `into` keeps its own op.
void append(outbox::BulkStep& into, outbox::BulkStep from) {
  into.local.insert(into.local.end(), from.local.begin(), from.local.end());
  into.undo.insert(into.undo.end(), from.undo.begin(), from.undo.end());
}

}  // namespace

// Each id is looked up first among the listed rows, then in the open row. Ids found in neither are
// dropped, so the result can be shorter than `ids`; order follows `ids`.
std::vector<ThreadTarget> ThreadActions::records(Controller& self, const std::vector<std::string>& ids) {
  std::vector<ThreadTarget> out;
  const auto& state = self.state_;
  for (const auto& id : ids) {
    auto listed =
        std::find_if(state.rows.begin(), state.rows.end(), [&id](const ListRow& row) { return row.id == id; });
    if (listed != state.rows.end()) {
      out.push_back({id, listed->value});
    } else if (state.open_row && (*state.open_row)["id"] == id) {
      out.push_back({id, *state.open_row});
    }
  }
  return out;
}

std::vector<ThreadTarget> ThreadActions::targets(Controller& self) {
  return records(self, self.targets());
}

// On the thread screen this is the open thread. Otherwise it is the row under the cursor, clamped
// to the last row: a cursor of 7 over 5 rows picks index 4. An empty list gives none.
std::optional<ThreadTarget> ThreadActions::current(Controller& self) {
  const auto& state = self.state_;
  if (state.screen == Screen::kThread && state.open_row) {
    return ThreadTarget{(*state.open_row)["id"].get<std::string>(), *state.open_row};
  }
  if (state.rows.empty()) return std::nullopt;
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(state.cursor), state.rows.size() - 1);
  return ThreadTarget{state.rows[index].id, state.rows[index].value};
}

ThreadActionMemory& ThreadActions::memory(Controller& self) {
  // Created on first use and held by the controller, so a pending unsubscribe and a failed
  // Snoozed-label creation persist between actions.
  if (!self.action_memory_) self.action_memory_ = std::make_shared<ThreadActionMemory>();
  return *self.action_memory_;
}

void ThreadActions::clear_selection(Controller& self) {
  self.state_.selection.clear();
  // Marking the slice makes the cleared selection part of the next published state.
  self.mark(Slice::kListCursor);
}

void ThreadActions::to_list(Controller& self) {
  // Does nothing off the thread screen, so kNav is marked only when the screen actually changes.
  if (self.state_.screen != Screen::kThread) return;
  self.state_.screen = Screen::kList;
  self.mark(Slice::kNav);
}

// Returns the first label whose name is exactly "Snoozed", or none if the label list has no such
// entry.
std::optional<std::string> ThreadActions::snoozed_label_id(Controller& self) {
  for (const auto& label : self.state_.labels) {
    if (label.value("name", std::string()) == kSnoozedLabelName) return label["id"].get<std::string>();
  }
  return std::nullopt;
}

// Returns the label's name, falling back to the id for an unknown label or one without a name.
std::string ThreadActions::label_name(Controller& self, const std::string& id) {
  for (const auto& label : self.state_.labels) {
    if (label["id"] == id) return label.value("name", id);
  }
  return id;
}

// ---- archive, inbox, spam, delete ----

Outcome ThreadActions::inbox(Controller& self, const json&) {
  auto chosen = targets(self);
  co_return co_await move_to_inbox(self, std::move(chosen));
}

// Keeps only threads in spam or out of the inbox. Each kept thread gets one step that adds INBOX
// and removes SPAM and, when snoozed, the Snoozed label, plus any unsnooze statements.
Outcome ThreadActions::move_to_inbox(Controller& self, std::vector<ThreadTarget> chosen) {
  auto scope = self.parts_.store.accountScope();
  const auto snoozed_label = snoozed_label_id(self);
  std::vector<ThreadTarget> kept;
  std::vector<outbox::BulkStep> steps;
  for (auto& target : chosen) {
    const bool spam = has_label(target.value, "SPAM");
    const bool out_of_inbox =
        !has_label(target.value, "INBOX") && !has_label(target.value, "TRASH") && !target.value["labels"].empty();
    if (!spam && !out_of_inbox) continue;
    std::vector<std::string> remove;
    if (spam) remove.emplace_back("SPAM");
    const bool snoozed = target.value.contains("snooze_label") && !target.value["snooze_label"].is_null();
    // The Snoozed label is removed only when the thread shows a snooze and that label's id is
    // known.
    if (snoozed && snoozed_label) remove.push_back(*snoozed_label);
    auto step = outbox::labelChangeStep(target.id, {"INBOX"}, std::move(remove));
    // A failed unsnooze lookup is ignored; the label change goes ahead without those statements.
    auto unsnoozed = co_await outbox::unsnoozeStep(scope, target.id);
    if (unsnoozed.ok()) append(step, std::move(unsnoozed).value());
    steps.push_back(std::move(step));
    kept.push_back(std::move(target));
  }
  clear_selection(self);
  // With nothing to move, leftover local snooze rows for the chosen threads are still deleted.
  // Only when any were deleted is the list reloaded and the thread reported back in the inbox.
  if (steps.empty()) {
    std::int64_t deleted = 0;
    for (const auto& target : chosen) {
      std::vector<store::SqlValue> args = {target.id};
      auto ran = co_await scope.run("DELETE FROM snoozed WHERE thread_id = $1", std::move(args));
      // Only successful deletes add their changed-row counts.
      if (ran.ok()) deleted += ran.value().changes;
    }
    if (deleted > 0) {
      auto loaded = co_await self.loadList();
      (void)loaded;
      self.toast("Back in the inbox");
    } else {
      self.toast("Already in the inbox");
    }
    co_return Result<void>();
  }
  Controller::NamedChange change;
  if (kept.size() == 1) {
    // The name follows the single kept thread: "Not spam · <subject>" if it was in spam, else
    // "Moved to inbox · <subject>".
    change.name =
        (has_label(kept.front().value, "SPAM") ? "Not spam · " : "Moved to inbox · ") + subject_of(kept.front().value);
  } else {
    // For several threads, e.g. "3 moved to the inbox".
    change.name = std::to_string(kept.size()) + " moved to the inbox";
  }
  change.steps = std::move(steps);
  co_return co_await self.bulkChange(std::move(change));
}

Outcome ThreadActions::spam(Controller& self, const json&) {
  // On the current thread spam toggles: one in spam goes back to the inbox.
  if (self.state_.selection.empty()) {
    auto thread = current(self);
    if (thread && has_label(thread->value, "SPAM")) {
      std::vector<ThreadTarget> one = {*thread};
      co_return co_await move_to_inbox(self, std::move(one));
    }
  }
  // From here on each target goes to spam, unless it is already in the trash or in spam.
  auto scope = self.parts_.store.accountScope();
  const auto snoozed_label = snoozed_label_id(self);
  std::vector<ThreadTarget> kept;
  std::vector<outbox::BulkStep> steps;
  auto chosen = targets(self);
  for (auto& target : chosen) {
    if (has_label(target.value, "TRASH") || has_label(target.value, "SPAM")) continue;
    // spamStep gets the Snoozed label's id, which may be none. A failing step aborts the whole
    // action before the selection is cleared.
    auto step = co_await outbox::spamStep(scope, target.id, snoozed_label);
    steps.push_back(VELTRIN_CO_TRY(std::move(step)));
    kept.push_back(std::move(target));
  }
  clear_selection(self);
  to_list(self);
  // With every target skipped, this returns without a toast, unlike trash.
  if (steps.empty()) co_return Result<void>();
  Controller::NamedChange change;
  change.name = toast_name("Marked as spam", kept);
  change.rows_only = true;
  change.steps = std::move(steps);
  co_return co_await self.bulkChange(std::move(change));
}

Outcome ThreadActions::trash(Controller& self, const json&) {
  auto scope = self.parts_.store.accountScope();
  std::vector<ThreadTarget> kept;
  std::vector<outbox::BulkStep> steps;
  auto chosen = targets(self);
  for (auto& target : chosen) {
    // Threads already in the trash are skipped; if all are skipped, the user is told so below.
    if (has_label(target.value, "TRASH")) continue;
    auto step = co_await outbox::trashStep(scope, target.id);
    steps.push_back(VELTRIN_CO_TRY(std::move(step)));
    kept.push_back(std::move(target));
  }
  clear_selection(self);
  to_list(self);
  if (steps.empty()) {
    self.toast("Already in the trash");
    co_return Result<void>();
  }
  Controller::NamedChange change;
  change.name = toast_name("Deleted", kept);
  change.rows_only = true;
  change.steps = std::move(steps);
  co_return co_await self.bulkChange(std::move(change));
}

// ---- star and read state ----

Outcome ThreadActions::star_one(Controller& self, ThreadTarget target) {
  // Starred means the STARRED label or a true "starred" field. The step toggles from whichever
  // state holds.
  const bool starred = has_label(target.value, "STARRED") || target.value.value("starred", false);
  Controller::NamedChange change;
  change.name = starred ? "Unstarred" : "Starred";
  change.rows_only = true;
  if (starred) {
    change.steps.push_back(outbox::labelChangeStep(target.id, {}, {"STARRED"}));
  } else {
    change.steps.push_back(outbox::labelChangeStep(target.id, {"STARRED"}, {}));
  }
  co_return co_await self.bulkChange(std::move(change));
}

Outcome ThreadActions::star(Controller& self, const json&) {
  auto thread = current(self);
  if (!thread) co_return Result<void>();
  co_return co_await star_one(self, std::move(*thread));
}

Outcome ThreadActions::row_star(Controller& self, const json& record) {
  // "threadId" must name a listed row or the open thread, else the record is invalid.
  const std::string id = record["threadId"];
  std::vector<std::string> ids = {id};
  auto found = records(self, ids);
  if (found.empty()) co_return invalid("row.star", "threadId is not a row of the list");
  co_return co_await star_one(self, std::move(found.front()));
}

Outcome ThreadActions::read_state(Controller& self, bool read) {
  // A pending mark-read of the open thread lapses with the generation it was set under.
  ++self.open_generation_;
  auto kept = targets(self);
  clear_selection(self);
  // Returns without a change when there are no targets. The generation has already moved on by
  // this point.
  if (kept.empty()) co_return Result<void>();
  Controller::NamedChange change;
  change.name = toast_name(read ? "Marked read" : "Marked unread", kept);
  change.rows_only = true;
  for (const auto& target : kept) {
    if (read) {
      // Marking read removes UNREAD and marking unread adds it. Every target gets a step, even one
      // already in that state.
      change.steps.push_back(outbox::labelChangeStep(target.id, {}, {"UNREAD"}));
    } else {
      change.steps.push_back(outbox::labelChangeStep(target.id, {"UNREAD"}, {}));
    }
  }
  co_return co_await self.bulkChange(std::move(change));
}

Outcome ThreadActions::mark_read(Controller& self, const json&) {
  co_return co_await read_state(self, true);
}

Outcome ThreadActions::mark_unread(Controller& self, const json& record) {
  // A true "back" flag returns to the list before marking.
  if (record.value("back", false)) to_list(self);
  co_return co_await read_state(self, false);
}

// ---- mute ----

Outcome ThreadActions::mute_thread(Controller& self, const json&) {
  auto scope = self.parts_.store.accountScope();
  const std::int64_t now = self.parts_.clock.now_ms();
  std::vector<ThreadTarget> kept;
  std::vector<outbox::BulkStep> steps;
  auto chosen = targets(self);
  for (auto& target : chosen) {
    // Only threads in the inbox are muted; each is archived and recorded in muted_threads.
    if (!has_label(target.value, "INBOX")) continue;
    auto step = outbox::archiveStep(target.id);
    std::vector<store::SqlValue> args = {target.id};
    // Checks whether the thread was already muted, so the undo deletes only a row this action
    // added.
    auto present = co_await scope.one("SELECT since FROM muted_threads WHERE thread_id = $1", std::move(args));
    // INSERT OR IGNORE keeps the original `since` of a thread that is already muted.
    step.local.push_back({"INSERT OR IGNORE INTO muted_threads (thread_id, since) VALUES ($1, $2)", {target.id, now}});
    // The undo delete is added only when the lookup succeeded and found no row; if the lookup
    // failed, no undo delete is added.
    if (present.ok() && !present.value()) {
      step.undo.push_back({"DELETE FROM muted_threads WHERE thread_id = $1", {target.id}});
    }
    steps.push_back(std::move(step));
    kept.push_back(std::move(target));
  }
  clear_selection(self);
  if (steps.empty()) {
    self.toast("Already out of the inbox");
    co_return Result<void>();
  }
  // The thread screen is left only when the list has at most one row.
  if (self.state_.screen == Screen::kThread && self.state_.rows.size() <= 1) to_list(self);
  Controller::NamedChange change;
  change.name = toast_name("Muted", kept);
  change.rows_only = true;
  change.steps = std::move(steps);
  co_return co_await self.bulkChange(std::move(change));
}

// ---- pickers and snooze ----

Outcome ThreadActions::open_picker(Controller& self, std::string_view name) {
  // Without a current thread no picker opens.
  if (!current(self)) co_return Result<void>();
  auto& overlays = self.state_.overlays;
  // All three pickers are cleared before the named one is set, so at most one is open.
  overlays["snoozePicker"] = false;
  overlays["movePicker"] = false;
  overlays["labelPicker"] = false;
  overlays[std::string(name)] = true;
  self.mark(Slice::kOverlays);
  co_return Result<void>();
}

Outcome ThreadActions::snooze_open(Controller& self, const json&) {
  co_return co_await open_picker(self, "snoozePicker");
}
Outcome ThreadActions::move_open(Controller& self, const json&) {
  co_return co_await open_picker(self, "movePicker");
}
Outcome ThreadActions::label_open(Controller& self, const json&) {
  co_return co_await open_picker(self, "labelPicker");
}

Outcome ThreadActions::picker_close(Controller& self, const json&) {
  auto& overlays = self.state_.overlays;
  overlays["snoozePicker"] = false;
  overlays["movePicker"] = false;
  overlays["labelPicker"] = false;
  self.mark(Slice::kOverlays);
  co_return Result<void>();
}

// The page reads snooze phrases in the user's time zone and sends the moment and its label along
// with the preset's index.
Outcome ThreadActions::snooze_record(Controller& self, const json& record) {
  // "t" names the record in any invalid-record error.
  const std::string id = record["t"];
  if (!record.contains("until") || !record["until"].is_number_integer()) {
    co_return invalid(id, "until is missing (the page reads the snooze time)");
  }
  const std::int64_t until = record["until"].get<std::int64_t>();
  // The moment must be strictly later than the clock's now; equal to now is rejected.
  if (until <= self.parts_.clock.now_ms()) co_return invalid(id, "until is not in the future");
  // A missing or non-string label reads "later".
  std::string label = record.contains("label") && record["label"].is_string() ? record["label"].get<std::string>()
                                                                              : std::string("later");
  auto thread = current(self);
  // A string "threadId" overrides the current thread. If it is not found, the action ends quietly.
  if (record.contains("threadId") && record["threadId"].is_string()) {
    std::vector<std::string> ids = {record["threadId"].get<std::string>()};
    auto found = records(self, ids);
    thread = found.empty() ? std::nullopt : std::optional<ThreadTarget>(found.front());
  }
  if (!thread) co_return Result<void>();
  co_return co_await snooze(self, std::move(*thread), until, std::move(label));
}

// Returns the Snoozed label's id, creating the label once if needed. After a failure, memory
// remembers it and this returns none without retrying.
Task<std::optional<std::string>> ThreadActions::ensure_snoozed_label(Controller& self) {
  if (auto id = snoozed_label_id(self)) co_return id;
  auto& remembered = memory(self);
  if (remembered.snooze_label_failed || !self.action_services_ || !self.action_services_->create_label) {
    co_return std::nullopt;
  }
  std::string name(kSnoozedLabelName);
  auto created = co_await self.action_services_->create_label(std::move(name));
  // Labels are synced and reloaded so a new label shows up in state_.labels. The sync's own result
  // is ignored.
  auto synced = co_await self.parts_.sync.labelSync();
  (void)synced;
  co_await self.load_labels();
  if (auto id = snoozed_label_id(self)) co_return id;
  // If the reload does not show the label yet, the id the create call returned is used.
  if (created.ok() && created.value().contains("id")) co_return created.value()["id"].get<std::string>();
  self.log("snooze", created.ok() ? std::string("the Snoozed label is missing after creating it")
                                  : "creating the Snoozed label: " + created.error().message());
  // Set only when neither the reloaded labels nor the create answer gave an id.
  remembered.snooze_label_failed = true;
  co_return std::nullopt;
}

Outcome ThreadActions::snooze(Controller& self, ThreadTarget thread, std::int64_t until, std::string label) {
  if (has_label(thread.value, "TRASH")) {
    self.toast("Deleted mail cannot be snoozed");
    co_return Result<void>();
  }
  if (has_label(thread.value, "SPAM")) {
    self.toast("Junk cannot be snoozed");
    co_return Result<void>();
  }
  auto scope = self.parts_.store.accountScope();
  // Read before the write below, so the undo of the snooze being replaced can be carried over; a
  // failed read aborts the snooze.
  auto before = co_await outbox::unsnoozeStep(scope, thread.id);
  auto earlier = VELTRIN_CO_TRY(std::move(before));
  const std::int64_t now = self.parts_.clock.now_ms();
  std::vector<store::Statement> write = {
      {"INSERT OR REPLACE INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, $2, $3, $4)",
       {thread.id, until, label, now}}};
  // The local snooze row is written now, before the bulk change; its removal is part of the step's
  // undo.
  auto written = co_await scope.batch(std::move(write));
  VELTRIN_CO_TRY(std::move(written));
  // Checked before leaving the thread screen, while current still names the thread.
  const bool is_current = current(self) && current(self)->id == thread.id;
  if (is_current) to_list(self);
  json closing;
  auto closed = co_await picker_close(self, closing);
  (void)closed;
  // Without a label id the step only removes INBOX.
  auto snoozed_label = co_await ensure_snoozed_label(self);
  std::vector<std::string> add;
  if (snoozed_label) add.push_back(*snoozed_label);
  auto step = outbox::labelChangeStep(thread.id, std::move(add), {"INBOX"});
  step.undo.push_back({"DELETE FROM snoozed WHERE thread_id = $1", {thread.id}});
  // A snooze this one replaced comes back with the undo.
  step.undo.insert(step.undo.end(), earlier.undo.begin(), earlier.undo.end());
  Controller::NamedChange change;
  // e.g. "Snoozed until later · <subject>".
  change.name = "Snoozed until " + label + " · " + subject_of(thread.value);
  change.steps.push_back(std::move(step));
  co_return co_await self.bulkChange(std::move(change));
}

// ---- labels ----

Outcome ThreadActions::label_toggle(Controller& self, const json& record) {
  const std::string label = record["labelId"];
  co_return co_await apply_label(self, label);
}

Outcome ThreadActions::apply_label(Controller& self, std::string label) {
  auto kept = targets(self);
  if (kept.empty()) co_return Result<void>();
  // If every target already carries the label, it is removed from all; otherwise it is added only
  // to those lacking it. For example, 3 targets with 2 carrying it get one add, named "Labeled
  // <name> · 3 threads".
  const bool everywhere = std::all_of(kept.begin(), kept.end(),
                                      [&label](const ThreadTarget& target) { return has_label(target.value, label); });
  Controller::NamedChange change;
  const std::string name = label_name(self, label);
  change.name = (everywhere ? "Removed " : "Labeled ") + name;
  change.rows_only = true;
  if (kept.size() > 1) change.name += " · " + std::to_string(kept.size()) + " threads";
  for (const auto& target : kept) {
    if (everywhere) {
      change.steps.push_back(outbox::labelChangeStep(target.id, {}, {label}));
    } else if (!has_label(target.value, label)) {
      change.steps.push_back(outbox::labelChangeStep(target.id, {label}, {}));
    }
  }
  json closing;
  // The picker closes before the change is applied.
  auto closed = co_await picker_close(self, closing);
  (void)closed;
  co_return co_await self.bulkChange(std::move(change));
}

// Both ways of creating a label (the sidebar's "+" and the picker's "Create") come through here,
// so a new label stays in the sidebar's tree until the interface reloads even while no thread
// carries it yet (an undone apply leaves it empty).
Task<Result<json>> ThreadActions::create_label(Controller& self, std::string name) {
  if (!self.action_services_ || !self.action_services_->create_label) {
    co_return Error("label.create is not available yet");
  }
  auto creating = co_await self.action_services_->create_label(std::move(name));
  auto label = VELTRIN_CO_TRY(std::move(creating));
  auto synced = co_await self.parts_.sync.labelSync();
  // A failed label sync is only logged; the created label is still returned.
  if (!synced.ok()) self.log("labels:sync", synced.error().message());
  co_await self.load_labels();
  const std::string id = label.value("id", std::string());
  if (!id.empty()) {
    self.state_.kept_labels.insert(id);
    self.mark(Slice::kLabels);
  }
  co_return label;
}

Outcome ThreadActions::label_create(Controller& self, const json& record) {
  // "name" and "apply" must both be present in the record.
  std::string name = record["name"];
  const bool apply = record["apply"].get<bool>();
  // The name is cut to 225 code points before the blank check.
  name = cut(name, 225);
  // An empty name, or one of only spaces and tabs, is rejected.
  if (name.find_first_not_of(" \t") == std::string::npos) co_return invalid("label.create", "name is empty");
  if (!self.action_services_ || !self.action_services_->create_label)
    co_return Error("label.create is not available yet");
  std::string asked = name;
  auto created = co_await create_label(self, std::move(asked));
  // A creation failure becomes a failure toast, and the action itself still succeeds.
  if (!created.ok()) {
    self.toast(created.error().message(), kFailureToastLifeMs);
    co_return Result<void>();
  }
  const std::string id = created.value().value("id", std::string());
  // The new label is applied only when asked to and when the service returned an id; otherwise a
  // "Created" toast is shown.
  if (apply && !id.empty()) co_return co_await apply_label(self, id);
  // Uses the service's name, falling back to the one asked for.
  self.toast("Created " + created.value().value("name", name));
  co_return Result<void>();
}

// ---- unsubscribe ----

Outcome ThreadActions::unsubscribe(Controller& self, const json&) {
  auto thread = current(self);
  if (!thread) co_return Result<void>();
  auto scope = self.parts_.store.accountScope();
  std::vector<store::SqlValue> args = {thread->id};
  // Takes the newest message, by ts and then id, that has a List-Unsubscribe header or an HTML
  // body to search.
  auto read = co_await scope.all(
      "SELECT id, from_addr, from_name, subject, list_unsub, list_unsub_post, body_html FROM messages "
      "WHERE thread_id = $1 AND ((list_unsub IS NOT NULL AND list_unsub != '') OR "
      "(body_html IS NOT NULL AND body_html != '')) ORDER BY ts DESC, id DESC LIMIT 1",
      std::move(args));
  if (!read.ok()) {
    self.log("unsubscribe", read.error().message());
    self.toast("Couldn't read this thread just now", kUnsubscribeToastMs);
    co_return Result<void>();
  }
  if (read.value().empty()) {
    self.toast("This sender offers no way to unsubscribe", kUnsubscribeToastMs);
    co_return Result<void>();
  }
  const auto& message = read.value().front();
  std::function<Task<Result<std::vector<std::string>>>(std::string)> resolve;
  if (self.action_services_) resolve = self.action_services_->resolve;
  std::string list_unsub = message.text("list_unsub");
  std::string list_unsub_post = message.text("list_unsub_post");
  std::string body_html = message.text("body_html");
  // choose_unsubscribe picks the method. `resolve` stays empty when there are no action services.
  auto choice =
      co_await choose_unsubscribe(std::move(list_unsub), std::move(list_unsub_post), std::move(body_html), resolve);
  const std::string address = message.text("from_addr");
  const std::string name = message.text("from_name");
  // The sender is shown by name, or by address when the name is empty.
  const std::string sender = name.empty() ? address : name;
  auto& remembered = memory(self);
  switch (choice.method) {
    case UnsubscribeChoice::Method::kNone:
      self.toast("This sender offers no way to unsubscribe", kUnsubscribeToastMs);
      co_return Result<void>();
    // One-click and mail only open a confirmation dialog and remember the choice; confirm_go
    // carries them out.
    case UnsubscribeChoice::Method::kOneClick:
      self.state_.confirm =
          Confirm{"Unsubscribe from " + sender + "?",
                  "One click, straight to their server — no page to visit.\n" + url_host(choice.url), "Unsubscribe"};
      break;
    case UnsubscribeChoice::Method::kMail:
      self.state_.confirm =
          Confirm{"Unsubscribe from " + sender + "?",
                  "Sends \"" + choice.subject + "\" from your account to " + choice.to + ".", "Send it"};
      break;
    case UnsubscribeChoice::Method::kPage: {
      // A page opens at once, without confirmation, and the sender is marked as unsubscribed after
      // it opens.
      if (!self.action_services_ || !self.action_services_->open_external) {
        co_return Error("opening pages is not available yet");
      }
      std::string url = choice.url;
      auto opened = co_await self.action_services_->open_external(std::move(url));
      if (!opened.ok()) {
        self.toast("Couldn't unsubscribe: " + cut(opened.error().message(), 80), kUnsubscribeFailureMs);
        co_return Result<void>();
      }
      self.toast("Opened their unsubscribe page", kUnsubscribeToastMs);
      co_return co_await unsubscribed(self, address, sender);
    }
  }
  // Remembered for confirm_go. It is reached only by the one-click and mail branches.
  remembered.pending_unsubscribe = PendingUnsubscribe{choice, address, sender};
  self.mark(Slice::kDialogs);
  co_return Result<void>();
}

Outcome ThreadActions::confirm_go(Controller& self) {
  auto& remembered = memory(self);
  // Both the dialog and the pending choice are required. They are cleared before acting, so a
  // second confirmation fails.
  if (!self.state_.confirm || !remembered.pending_unsubscribe) co_return Error("there is nothing to confirm");
  auto pending = std::move(*remembered.pending_unsubscribe);
  remembered.pending_unsubscribe.reset();
  self.state_.confirm.reset();
  self.mark(Slice::kDialogs);
  // The mail method queues a send with only the chosen recipient and subject.
  if (pending.choice.method == UnsubscribeChoice::Method::kMail) {
    outbox::SendOp send;
    send.message.to = pending.choice.to;
    send.message.subject = pending.choice.subject;
    outbox::Op op{send};
    auto queued = co_await self.parts_.outbox.enqueue(std::move(op));
    if (!queued.ok()) {
      self.toast("Couldn't send that: " + cut(queued.error().message(), 80), kUnsubscribeFailureMs);
      co_return Result<void>();
    }
    self.toast("Unsubscribe request sent to " + pending.choice.to, kUnsubscribeToastMs);
    co_return co_await unsubscribed(self, pending.address, pending.sender);
  }
  auto posted = co_await post_one_click(self, pending.choice);
  if (!posted.ok()) {
    self.log("unsubscribe", posted.error().message());
    self.toast("Couldn't unsubscribe: " + cut(posted.error().message(), 80), kUnsubscribeFailureMs);
    co_return Result<void>();
  }
  self.toast("Unsubscribed from " + pending.sender, kUnsubscribeToastMs);
  co_return co_await unsubscribed(self, pending.address, pending.sender);
}

Outcome ThreadActions::post_one_click(Controller& self, UnsubscribeChoice choice) {
  if (!self.action_services_ || !self.action_services_->post_to_address) {
    co_return Error("the HTTP service is not available");
  }
  // Refuses an empty address or one is_private_address flags, before any request is made.
  if (choice.address.empty() || is_private_address(choice.address)) {
    co_return Error("their server's address is not a public one");
  }
  google::HttpRequest request;
  request.method = "POST";
  request.url = choice.url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // A fixed form body is posted to the chosen URL.
  request.body = "List-Unsubscribe=One-Click";
  std::string address = choice.address;
  auto sent = co_await self.action_services_->post_to_address(std::move(request), std::move(address));
  auto response = VELTRIN_CO_TRY(std::move(sent));
  // The response body is abandoned; only the status decides the outcome.
  if (response.body) response.body->abandon();
  // A redirect status counts as failure rather than being followed.
  if (response.status >= 300 && response.status < 400) {
    co_return Error("their server tried to redirect the request somewhere else");
  }
  if (response.status < 200 || response.status >= 300) {
    co_return Error("the sender's server said " + std::to_string(response.status));
  }
  co_return Result<void>();
}

// Counts the inbox threads still from this address, compared case-insensitively, so the thread
// view can offer to archive them. A failed count gives 0.
Outcome ThreadActions::unsubscribed(Controller& self, std::string address, std::string name) {
  auto scope = self.parts_.store.accountScope();
  std::vector<store::SqlValue> args = {address};
  auto counted = co_await scope.one(
      "SELECT count(*) AS n FROM threads WHERE lower(from_addr) = lower($1) AND instr(labels, '\"INBOX\"') > 0",
      std::move(args));
  const std::int64_t rest = counted.ok() && counted.value() ? counted.value()->integer("n") : 0;
  self.state_.unsubscribed = json{{"addr", address}, {"name", name}, {"rest", rest}};
  self.mark(Slice::kThread);
  co_return Result<void>();
}

Outcome ThreadActions::archive_rest(Controller& self, const json&) {
  // Works only after a sender has been marked as unsubscribed.
  if (!self.state_.unsubscribed) co_return invalid("unsubscribe.archiveRest", "there is no unsubscribed sender");
  const std::string address = (*self.state_.unsubscribed)["addr"];
  auto scope = self.parts_.store.accountScope();
  std::vector<store::SqlValue> args = {address};
  auto read = co_await scope.all(
      "SELECT id FROM threads WHERE lower(from_addr) = lower($1) AND instr(labels, '\"INBOX\"') > 0", std::move(args));
  auto rows = VELTRIN_CO_TRY(std::move(read));
  if (rows.empty()) {
    self.toast("Nothing left from that sender");
    co_return Result<void>();
  }
  Controller::NamedChange change;
  for (const auto& row : rows) change.steps.push_back(outbox::archiveStep(row.text("id")));
  // e.g. "Archived · 1 thread" or "Archived · 5 threads".
  change.name = "Archived · " + std::to_string(rows.size()) + (rows.size() == 1 ? " thread" : " threads");
  (*self.state_.unsubscribed)["rest"] = 0;
  self.mark(Slice::kThread);
  co_return co_await self.bulkChange(std::move(change));
}

// ---- downloads ----

Outcome ThreadActions::attachment_open(Controller& self, const json& record) {
  std::string message_id = record["messageId"];
  std::string part_id = record["partId"];
  co_return co_await download(self, std::move(message_id), std::move(part_id), DownloadMode::kOpen);
}

Outcome ThreadActions::attachment_save(Controller& self, const json& record) {
  // "saveAs" must be present as a boolean.
  const auto mode = record["saveAs"].get<bool>() ? DownloadMode::kSaveAs : DownloadMode::kSave;
  std::string message_id = record["messageId"];
  std::string part_id = record["partId"];
  co_return co_await download(self, std::move(message_id), std::move(part_id), mode);
}

// Reads the attachment's metadata, picks a destination by mode, fetches the data, hands it to
// save_download, and then opens the file or reveals its folder. Each failure after the lookup
// becomes a toast, not an error.
Outcome ThreadActions::download(Controller& self, std::string message_id, std::string part_id, DownloadMode mode) {
  const auto* services = self.action_services_.get();
  if (services == nullptr || !services->fetch_attachment || !services->save_download) {
    co_return Error("downloads are not available yet");
  }
  auto scope = self.parts_.store.accountScope();
  std::vector<store::SqlValue> args = {message_id, part_id};
  auto read = co_await scope.one("SELECT filename, mime, size FROM attachments WHERE message_id = $1 AND part_id = $2",
                                 std::move(args));
  auto row = VELTRIN_CO_TRY(std::move(read));
  if (!row)
    co_return invalid(mode == DownloadMode::kOpen ? "attachment.open" : "attachment.save",
                      "there is no such attachment");
  const std::string name = row->text("filename");
  DownloadRequest request;
  request.name = name;
  request.mime = row->is_null("mime") ? std::nullopt : std::optional<std::string>(row->text("mime"));
  // A size of zero or less leaves expected_size unset.
  if (row->integer("size") > 0) request.expected_size = static_cast<std::uint64_t>(row->integer("size"));
  if (mode == DownloadMode::kSaveAs) {
    if (!services->ask_save_path) co_return Error("the save dialog is not available");
    std::string suggested = name;
    auto asked = co_await services->ask_save_path(std::move(suggested));
    if (!asked.ok()) {
      self.toast("Couldn't save that: " + cut(asked.error().message(), 80), kDownloadDoneMs);
      co_return Result<void>();
    }
    // An empty answer means the save dialog was dismissed, so nothing more happens.
    if (!asked.value()) co_return Result<void>();
    request.dest = *asked.value();
  } else if (mode == DownloadMode::kOpen) {
    // Plain saves leave dest unset.
    request.dest = "temp";
  }
  const bool opening = mode == DownloadMode::kOpen;
  const std::string failure = opening ? "Couldn't open that: " : "Couldn't save that: ";
  self.toast((opening ? "Opening " : "Downloading ") + name + "…", kDownloadWaitMs);
  auto fetched = co_await services->fetch_attachment(message_id, part_id);
  if (!fetched.ok()) {
    self.toast(failure + cut(fetched.error().message(), 80), kDownloadDoneMs);
    co_return Result<void>();
  }
  // The fetched data is passed on as fetched.
  request.data_b64 = std::move(fetched).value();
  auto saved = co_await services->save_download(std::move(request));
  if (!saved.ok()) {
    self.toast(failure + cut(saved.error().message(), 80), kDownloadDoneMs);
    co_return Result<void>();
  }
  const std::string path = saved.value();
  if (opening) {
    if (!services->open_download) co_return Error("opening files is not available");
    std::string opened_path = path;
    auto opened = co_await services->open_download(std::move(opened_path));
    if (!opened.ok()) {
      self.toast(failure + cut(opened.error().message(), 80), kDownloadDoneMs);
      co_return Result<void>();
    }
    self.toast("Opened " + name, kOpenedMs);
    co_return Result<void>();
  }
  self.toast("Saved to " + shown_download_path(path), kDownloadDoneMs);
  if (services->open_external) {
    // Reveal it: the folder that holds it opens in the file manager.
    const auto slash = path.rfind('/');
    // e.g. "/home/u/Downloads/a.pdf" opens "/home/u/Downloads". A path without a slash is opened
    // as it is.
    std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
    auto revealed = co_await services->open_external(std::move(folder));
    // A failure to reveal is only logged; the save already succeeded.
    if (!revealed.ok()) self.log("download", revealed.error().message());
  }
  co_return Result<void>();
}

}  // namespace veltrin::app
