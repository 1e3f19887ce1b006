// Opening a thread: the row, its messages oldest first, the reply draft, the attachments, and
// marking it read as the `markRead` setting says.
#include <algorithm>
#include <map>

#include "core/app/composer.h"
#include "core/app/controller.h"
#include "core/store/settings.h"
#include "core/sync/label_set.h"

namespace veltrin::app {
namespace {

using nlohmann::json;

// One row per thread: the snooze label and until time come from a LEFT JOIN, so they are NULL when
// the thread is not snoozed, and attach_count counts the non-inline attachments across every
// message of the thread.
constexpr std::string_view kOpenColumns =
    "SELECT t.*, s.label AS snooze_label, s.until_ts AS snooze_until, "
    "(SELECT count(*) FROM messages m JOIN attachments a ON a.message_id = m.id "
    " WHERE m.thread_id = t.id AND a.inline = 0) AS attach_count "
    "FROM threads t LEFT JOIN snoozed s ON s.thread_id = t.id WHERE t.id = $1";

// Gives JSON null for a NULL column, so a reader can tell a missing header from an empty one.
json text_or_null(const store::Row& row, std::string_view column) {
  if (row.is_null(column)) return nullptr;
  return row.text(column);
}

// The attachments array starts empty; openThread fills it later by finding each attachment's
// message through index_of.
json message_record(const store::Row& row) {
  return {{"id", row.text("id")},
          {"thread_id", row.text("thread_id")},
          {"ts", row.integer("ts")},
          {"from_name", row.text("from_name")},
          {"from_addr", row.text("from_addr")},
          {"to_addrs", row.text("to_addrs")},
          {"cc_addrs", row.text("cc_addrs")},
          {"reply_to", row.text("reply_to")},
          {"subject", row.text("subject")},
          {"snippet", row.text("snippet")},
          {"body_text", row.text("body_text")},
          {"body_html", row.text("body_html")},
          {"labels", sync::parse_labels(row.text("labels"))},
          {"message_id", row.text("message_id")},
          {"ical_uid", text_or_null(row, "ical_uid")},
          {"ical_method", text_or_null(row, "ical_method")},
          {"list_unsub", text_or_null(row, "list_unsub")},
          {"list_unsub_post", text_or_null(row, "list_unsub_post")},
          {"attachments", json::array()}};
}

// Each text column stays optional so the composer can tell "no draft stored" from an empty draft;
// the three flags count as true when nonzero.
StoredDraft stored_draft(const store::Row& row) {
  auto optional_text = [&row](std::string_view column) -> std::optional<std::string> {
    if (row.is_null(column)) return std::nullopt;
    return row.text(column);
  };
  return {optional_text("draft_body"),     optional_text("draft_html"),      optional_text("draft_to"),
          optional_text("draft_cc"),       optional_text("draft_bcc"),       row.integer("draft_auto") != 0,
          row.integer("draft_stale") != 0, row.integer("draft_dropped") != 0};
}

// Only the text fields and the auto flag go to the reply box; the stale and dropped flags reach
// just the composer, through stored_draft.
json reply_record(const store::Row& row) {
  return {{"draft_body", row.text("draft_body")}, {"draft_html", row.text("draft_html")},
          {"draft_to", row.text("draft_to")},     {"draft_cc", row.text("draft_cc")},
          {"draft_bcc", row.text("draft_bcc")},   {"draft_auto", row.integer("draft_auto") != 0}};
}

}  // namespace

// Marking kThread sends the emptied state, and images_shown goes back to false so a newly opened
// thread starts with its images hidden.
void Controller::reset_thread() {
  state_.open_row.reset();
  state_.messages.clear();
  state_.reply.reset();
  state_.expand_all.reset();
  state_.opened.clear();
  state_.images_shown = false;
  state_.unsubscribed.reset();
  mark(Slice::kThread);
}

Task<Result<void>> Controller::openThread(std::string thread_id) {
  auto scope = parts_.store.accountScope();
  std::vector<store::SqlValue> args = {thread_id};
  auto row_read = co_await scope.one(std::string(kOpenColumns), std::move(args));
  auto row = VELTRIN_CO_TRY(std::move(row_read));
  // The row is checked before any state changes, so a thread that has gone leaves the current
  // screen as it was.
  if (!row) co_return Error("That conversation is no longer here");

  // 1–3: the thread becomes the open one; a pending mark-read of another thread lapses with the
  // generation it was set under.
  composer_->beforeThreadChange();
  // Every later await compares against this value: if another openThread starts meanwhile, this
  // one returns success without writing into the newer thread's state.
  const std::int64_t generation = ++open_generation_;
  state_.selection.clear();
  woken_.erase(thread_id);
  reset_thread();
  state_.open_row = open_row_from(*row, false);
  state_.screen = Screen::kThread;
  state_.home = false;
  state_.overlays["find"] = false;
  // When the thread is in the loaded list, the cursor moves onto it and a set woken flag is
  // cleared, marking the list so the row redraws.
  auto listed = std::find_if(state_.rows.begin(), state_.rows.end(),
                             [&thread_id](const ListRow& listed_row) { return listed_row.id == thread_id; });
  if (listed != state_.rows.end()) {
    state_.cursor = static_cast<int>(listed - state_.rows.begin());
    if (listed->value["woken"] == true) {
      listed->value["woken"] = false;
      mark(Slice::kList);
    }
  }
  mark(Slice::kNav);
  mark(Slice::kListCursor);
  mark(Slice::kOverlays);

  // 4: the messages, oldest first, without the senders the store leaves out.
  std::vector<store::SqlValue> message_args = {thread_id};
  auto messages_read =
      co_await scope.all("SELECT * FROM messages WHERE thread_id = $1 ORDER BY ts, id", std::move(message_args));
  auto message_rows = VELTRIN_CO_TRY(std::move(messages_read));
  // A newer open has taken over; stop quietly rather than mix this thread's messages into its
  // state.
  if (generation != open_generation_) co_return Result<void>();
  // Holds the position in state_.messages of each kept message only, so attachments of skipped
  // messages find no owner below.
  std::map<std::string, std::size_t> index_of;
  for (const auto& message : message_rows) {
    // Messages that parts_.messages does not count, judged on sender and labels, are left out
    // entirely.
    if (!parts_.messages.counts(message.text("from_addr"), sync::parse_labels(message.text("labels")))) continue;
    index_of[message.text("id")] = state_.messages.size();
    state_.messages.push_back(message_record(message));
  }

  // 5: the reply box's stored draft.
  state_.reply = reply_record(*row);
  // The composer gets the full stored draft, including the stale and dropped flags.
  composer_->threadOpened(thread_id, stored_draft(*row));

  // 8: the non-inline attachments, for each message's chips.
  std::vector<store::SqlValue> attachment_args = {thread_id};
  auto attachments_read = co_await scope.all(
      "SELECT a.* FROM attachments a JOIN messages m ON m.id = a.message_id WHERE m.thread_id = $1 AND a.inline = 0 "
      "ORDER BY a.message_id, a.part_id",
      std::move(attachment_args));
  if (generation != open_generation_) co_return Result<void>();
  // A failed attachment read is not an error: the messages still show, just without chips.
  if (attachments_read.ok()) {
    for (const auto& attachment : attachments_read.value()) {
      auto owner = index_of.find(attachment.text("message_id"));
      if (owner == index_of.end()) continue;
      state_.messages[owner->second]["attachments"].push_back({{"part_id", attachment.text("part_id")},
                                                               {"filename", attachment.text("filename")},
                                                               {"mime", attachment.text("mime")},
                                                               {"size", attachment.integer("size")},
                                                               {"content_id", attachment.text("content_id")},
                                                               {"inline", false}});
    }
  }
  mark(Slice::kThread);
  // The generation goes along so image loading can tell when this open has been replaced.
  spawn(load_inline_images(generation, thread_id));

  // 6: marking read. The thread goes on screen first: its slices are sent now, and the op, the
  // row's rebuild and the row's refresh in the list that follow send theirs when they are done.
  if (row->integer("unread") == 0) co_return Result<void>();
  // Prefs that are empty or not an object fall back to the defaults; a negative delay means never
  // mark read, zero means now, and a positive value starts a timer.
  const int delay = store::mark_read_delay_ms(
      state_.prefs.is_object() && !state_.prefs.empty() ? state_.prefs : store::default_prefs());
  if (delay < 0) co_return Result<void>();
  if (delay == 0) {
    // Sends the thread's slices before awaiting the op, so the thread appears without waiting for
    // the mark-read.
    flush();
    auto marked = co_await mark_read(thread_id);
    // If queuing fails the error is returned and the row is not refreshed.
    VELTRIN_CO_TRY(std::move(marked));
    std::vector<std::string> read{thread_id};
    co_return co_await refreshRows(std::move(read));
  }
  // Generation and id are captured by value, so the check runs against the state when the timer
  // fires.
  after(delay, [generation, thread_id](Controller& self) {
    // Only when the same thread is still open: the snapshot of now, not of when it was set.
    if (self.open_generation_ != generation || self.state_.screen != Screen::kThread || !self.state_.open_row ||
        (*self.state_.open_row)["id"] != thread_id) {
      return;
    }
    // The controller and id are passed as coroutine parameters rather than captures, so they live
    // in the coroutine frame after this callback returns; failures are dropped because no caller
    // awaits it.
    self.spawn([](Controller* controller, std::string id) -> Task<void> {
      auto marked = co_await controller->mark_read(std::move(id));
      if (marked.ok()) {
        std::vector<std::string> read{std::move(id)};
        auto loaded = co_await controller->refreshRows(std::move(read));
        (void)loaded;
      }
    }(&self, thread_id));
  });
  co_return Result<void>();
}

Task<Result<void>> Controller::mark_read(std::string thread_id) {
  // Queues a label change for the thread with an empty first list and UNREAD in the second;
  // success here means only that the op was queued.
  outbox::Op op{outbox::LabelsOp{std::move(thread_id), {}, {"UNREAD"}}};
  auto queued = co_await parts_.outbox.enqueue(std::move(op));
  VELTRIN_CO_TRY(std::move(queued));
  co_return Result<void>();
}

}  // namespace veltrin::app
