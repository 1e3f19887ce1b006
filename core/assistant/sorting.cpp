/*
 * Files unsorted threads into streams, using a model call or, for muted senders, a direct write.
 * sortingPass runs one pass at a time and folds repeat requests into one more round. A round
 * checks the agent and the "sort" setting, reopens threads whose newest message agrees on a time,
 * then calls sortThreads. sortThreads applies the triage version reset, selects candidates, files
 * muted senders to Cold, and hands the rest in batches to sort_batch. sort_batch fences each
 * thread under a fresh marker, runs the JSON task and writes verdicts with guarded UPDATEs.
 * resortThreads resets the given threads, sorts again and counts how many changed stream.
 */
#include "core/assistant/sorting.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/assistant/prompt_text.h"
#include "core/assistant/streams.h"
#include "core/base/ascii.h"
#include "core/google/text/quoted_reply.h"
#include "core/store/settings_store.h"

// g++ 12 reports Asio's coroutine frames as a mismatched new/delete; the frame is allocated and
// freed by the same promise type, so the warning is a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veltrin::assistant {
namespace {

using store::SqlValue;

// Labels are stored as JSON text, so searching for the quoted name matches the whole label "INBOX"
// only.
constexpr std::string_view kInInbox = "instr(t.labels, '\"INBOX\"') > 0";
// Unsorted: no stream, in the inbox or starred, neither in the bin nor in spam.
constexpr std::string_view kUnsorted =
    "t.stream IS NULL AND (instr(t.labels, '\"INBOX\"') > 0 OR t.starred = 1) "
    "AND instr(t.labels, '\"TRASH\"') = 0 AND instr(t.labels, '\"SPAM\"') = 0";
// Reading a few of the newest messages finds the newest visible one unless a thread ends in a run
// of drafts or filtered mail; then every message is read.
constexpr int kNewestWindow = 12;

// Falls back to the whole body when cutting the quoted reply leaves nothing, as with a message
// that is entirely a quote.
std::string own_text_of(const std::string& body) {
  std::string own = google::text::cut_quoted_reply(body);
  return own.empty() ? body : own;
}

// A missing key or a non-boolean value counts as on; only an explicit false turns a setting off.
bool setting_on(const store::Prefs& prefs, const char* key) {
  auto found = prefs.find(key);
  return found == prefs.end() || !found->is_boolean() || found->get<bool>();
}

// An absent value becomes SQL NULL, so the column is cleared rather than left as it was.
SqlValue optional_value(const std::optional<std::int64_t>& value) {
  return value ? SqlValue(*value) : store::sql_null();
}

// Runs `statements` through the scope; the error, if any.
Task<Result<void>> run_batch(store::AccountScope& scope, std::vector<store::Statement> statements) {
  auto ran = co_await scope.batch(std::move(statements));
  VELTRIN_CO_TRY(std::move(ran));
  co_return Result<void>();
}

// Runs `undo` when it goes out of scope, including when a suspended coroutine's frame is destroyed.
template <class Undo>
class OnExit {
 public:
  explicit OnExit(Undo undo) : undo_(std::move(undo)) {}
  ~OnExit() { undo_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  Undo undo_;
};

}  // namespace

// One unsorted thread as selected, with its newest message that passes the sender filter and
// whether it carries an invitation still awaiting my response.
struct StreamSorter::Candidate {
  std::string id;
  std::int64_t msg_count = 0;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string snippet;
  std::vector<std::string> labels;
  std::int64_t last_ts = 0;
  std::optional<NewestMessage> newest;
  // True when any message of the thread links to a calendar event with my_response 'needsAction'
  // that starts after the moment of selection.
  bool awaiting_answer = false;
};

// Read once per sortThreads call and shared by every batch of that call.
struct StreamSorter::Settings {
  std::string me;
  bool scrub = true;
  std::string user_context;
};

// Gives "1 thread moved" or "3 threads moved"; zero or a negative count gives kNothingMovedText.
std::string movedText(int moved) {
  if (moved <= 0) return std::string(kNothingMovedText);
  return std::to_string(moved) + (moved == 1 ? " thread moved" : " threads moved");
}

// Reads the kNewestWindow newest messages first and returns the first one the sender filter
// counts. Only when none counts and the window came back full does it read the whole thread. It
// returns empty when no message counts.
Task<Result<std::optional<NewestMessage>>> newestVisibleMessage(store::AccountScope& scope,
                                                                const sync::SenderFilter& filter,
                                                                std::string threadId) {
  for (const bool whole : {false, true}) {
    std::vector<SqlValue> args = {threadId};
    std::string sql =
        "SELECT from_addr, body_text, labels FROM messages WHERE thread_id = $1 ORDER BY ts DESC, id DESC";
    if (!whole) sql += " LIMIT " + std::to_string(kNewestWindow);
    auto found = co_await scope.all(std::move(sql), std::move(args));
    auto rows = VELTRIN_CO_TRY(std::move(found));
    for (const store::Row& row : rows) {
      std::string from_addr = row.text("from_addr");
      if (!filter.counts(from_addr, sync::parse_labels(row.text("labels")))) continue;
      NewestMessage newest;
      newest.from_addr = std::move(from_addr);
      newest.body_text = row.text("body_text");
      newest.own_text = own_text_of(newest.body_text);
      co_return std::optional<NewestMessage>(std::move(newest));
    }
    // Fewer rows than the window means the first read already saw the whole thread, so a full read
    // could find nothing new.
    if (static_cast<int>(rows.size()) < kNewestWindow) break;
  }
  co_return std::optional<NewestMessage>();
}

StreamSorter::StreamSorter(SorterParts parts, SorterHooks hooks) : parts_(parts), hooks_(std::move(hooks)) {}

Task<void> StreamSorter::log(std::string scope, std::string message) {
  co_await parts_.store.logError(std::move(scope), std::move(message));
}

// Reads the scrub preference, my_address (empty when not stored) and the user context block; a
// failure of any of these reads fails the whole call.
Task<Result<StreamSorter::Settings>> StreamSorter::settings() {
  auto loaded = co_await store::loadPrefs(parts_.global, parts_.store);
  store::Prefs prefs = VELTRIN_CO_TRY(std::move(loaded));
  Settings current;
  current.scrub = setting_on(prefs, "scrubForModel");
  auto me = co_await parts_.store.kvGet("my_address");
  current.me = VELTRIN_CO_TRY(std::move(me)).value_or("");
  auto context = co_await parts_.dispatch.userContextBlock();
  current.user_context = VELTRIN_CO_TRY(std::move(context));
  co_return current;
}

// When a pass is already running, this call only sets `again` and returns; the running pass then
// loops once more. OnExit clears `running` on every exit, including destruction of a suspended
// frame, so a later call is never locked out.
Task<void> StreamSorter::sortingPass() {
  // The local copy keeps the flags alive for as long as this frame and its OnExit lambda use them.
  std::shared_ptr<Flags> flags = flags_;
  if (flags->running) {
    flags->again = true;
    co_return;
  }
  flags->running = true;
  OnExit finish([flags] { flags->running = false; });
  do {
    // Cleared at the start of each round, so any number of requests that arrive during a round add
    // exactly one more round.
    flags->again = false;
    ++passes_run_;
    AgentStatus status = co_await parts_.dispatch.currentAgentStatus();
    auto loaded = co_await store::loadPrefs(parts_.global, parts_.store);
    if (!loaded.ok()) {
      co_await log("triage", loaded.error().message());
      break;
    }
    const store::Prefs& prefs = loaded.value();
    std::optional<AgentStatus> other;
    // When the chosen agent is not installed, the other agent's status is also fetched for the
    // hook. A "codex" preference asks about "claude"; anything else asks about "codex".
    if (notInstalled(status)) {
      auto provider = prefs.find("provider");
      const bool codex = provider != prefs.end() && provider->is_string() && provider->get<std::string>() == "codex";
      other = co_await parts_.dispatch.agentStatus(codex ? "claude" : "codex");
    }
    if (hooks_.agent_status) hooks_.agent_status(status, other);
    // Leaving here also drops any pending repeat request, because the loop ends instead of testing
    // `again`.
    if (!status.loggedIn || !setting_on(prefs, "sort")) break;

    // A failure to reopen counts as nothing reopened.
    auto reopened = co_await reopenAgreedTimes();
    (void)reopened;
    auto sorted = co_await sortThreads();
    if (!sorted.ok()) {
      // An account change is not logged; the pass ends either way.
      if (!store::is_account_changed(sorted.error())) co_await log("triage", sorted.error().message());
      break;
    }
    // The list is reloaded only when at least one thread was filed.
    if (sorted.value() > 0 && hooks_.reload_list) co_await hooks_.reload_list();
    // FIXME: pre-drafting and follow-up detection join the pass here once they are built.
  } while (flags->again);
}

// Runs only when the stored triage_version is missing or differs from TRIAGE_VERSION. The triage
// ai rows are deleted, the verdicts of unlocked threads matching TRIAGE_RESET are reset, and the
// new version is stored, all in one batch. Later calls with the same version therefore do nothing.
Task<Result<void>> StreamSorter::apply_version_step(store::AccountScope& scope) {
  auto stored = co_await scope.kvGet("triage_version");
  auto version = VELTRIN_CO_TRY(std::move(stored));
  if (version && *version == TRIAGE_VERSION) co_return Result<void>();
  const std::string reset_rows =
      "SELECT id FROM threads WHERE " + std::string(TRIAGE_RESET) + " AND stream_locked IS NOT 1";
  std::vector<store::Statement> statements = {
      {"DELETE FROM ai WHERE kind = 'triage' AND thread_id IN (" + reset_rows + ")", {}},
      {"UPDATE threads SET " + std::string(kVerdictReset) + " WHERE " + std::string(TRIAGE_RESET) +
           " AND stream_locked IS NOT 1",
       {}},
      {"INSERT INTO kv (k, v) VALUES ('triage_version', $1) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
       {std::string(TRIAGE_VERSION)}},
  };
  co_return co_await run_batch(scope, std::move(statements));
}

// Picks up to `limit` unsorted threads, newest last_ts first; $2 is the current time, so only
// invitations that have not started count as awaiting. Each candidate needs one or two more
// queries for its newest message, and a failure in any of them fails the whole selection.
Task<Result<std::vector<StreamSorter::Candidate>>> StreamSorter::select_unsorted(store::AccountScope& scope,
                                                                                 int limit) {
  std::vector<SqlValue> args = {static_cast<std::int64_t>(limit), parts_.clock.now_ms()};
  auto found = co_await scope.all(
      "SELECT t.id, t.msg_count, t.from_name, t.from_addr, t.subject, t.snippet, t.labels, t.last_ts, "
      "EXISTS (SELECT 1 FROM messages m JOIN events e ON e.ical_uid = m.ical_uid WHERE m.thread_id = t.id "
      "AND m.ical_uid IS NOT NULL AND e.my_response = 'needsAction' AND e.start_ts > $2) AS awaiting "
      "FROM threads t WHERE " +
          std::string(kUnsorted) + " ORDER BY t.last_ts DESC LIMIT $1",
      std::move(args));
  auto rows = VELTRIN_CO_TRY(std::move(found));
  std::vector<Candidate> candidates;
  candidates.reserve(rows.size());
  for (const store::Row& row : rows) {
    Candidate candidate;
    candidate.id = row.text("id");
    candidate.msg_count = row.integer("msg_count");
    candidate.from_name = row.text("from_name");
    candidate.from_addr = row.text("from_addr");
    candidate.subject = row.text("subject");
    candidate.snippet = row.text("snippet");
    candidate.labels = sync::parse_labels(row.text("labels"));
    candidate.last_ts = row.integer("last_ts");
    candidate.awaiting_answer = row.integer("awaiting") != 0;
    auto newest = co_await newestVisibleMessage(scope, parts_.filter, candidate.id);
    candidate.newest = VELTRIN_CO_TRY(std::move(newest));
    candidates.push_back(std::move(candidate));
  }
  co_return candidates;
}

// in_progress is raised for the whole call and lowered by OnExit on every exit, including an early
// error return.
Task<Result<int>> StreamSorter::sortThreads(int limit, int batchSize) {
  std::shared_ptr<Flags> flags = flags_;
  ++flags->in_progress;
  OnExit counted([flags] { --flags->in_progress; });
  // A batch size of zero or less would make the batch loop step by zero and never end; clamped to
  // 1, each thread goes in its own call.
  batchSize = std::max(batchSize, 1);
  store::AccountScope scope = parts_.store.accountScope();
  auto versioned = co_await apply_version_step(scope);
  VELTRIN_CO_TRY(std::move(versioned));
  auto selected = co_await select_unsorted(scope, limit);
  std::vector<Candidate> candidates = VELTRIN_CO_TRY(std::move(selected));
  // With no candidates there is neither a settings read nor a model call.
  if (candidates.empty()) co_return 0;

  // Muted senders go to "Cold" without a model call.
  auto muted_read = co_await scope.all("SELECT lower(addr) AS addr FROM muted");
  auto muted_rows = VELTRIN_CO_TRY(std::move(muted_read));
  std::unordered_set<std::string> muted;
  // Both sides are lower-cased (SQL lower here, to_ascii_lower below), so matching ignores case.
  for (const store::Row& row : muted_rows) muted.insert(row.text("addr"));
  int muted_count = 0;
  std::vector<Candidate> rest;
  for (Candidate& candidate : candidates) {
    const std::string from = to_ascii_lower(candidate.from_addr);
    if (!muted.contains(from)) {
      rest.push_back(std::move(candidate));
      continue;
    }
    std::vector<SqlValue> args = {candidate.id, std::int64_t{kColdStream}, std::string(kMutedReason),
                                  parts_.clock.now_ms()};
    // The guards keep a thread that was locked or placed in the meantime as it is. A muted thread
    // is left out of the model batches whether or not this write changed it; only actual changes
    // are counted.
    auto filed = co_await scope.run(
        "UPDATE threads SET stream = $2, needs_reply = 0, ai_reason = $3, ai_ts = $4 "
        "WHERE id = $1 AND stream IS NULL AND stream_locked IS NOT 1",
        std::move(args));
    // A write error ends the whole call; muted threads filed before it stay filed.
    if (VELTRIN_CO_TRY(std::move(filed)).changes > 0) ++muted_count;
  }
  if (rest.empty()) co_return muted_count;

  auto loaded = co_await settings();
  Settings current = VELTRIN_CO_TRY(std::move(loaded));
  int sorted = 0;
  // The batches are half-open ranges; for example, 7 threads with batchSize 3 give [0,3), [3,6)
  // and [6,7).
  for (std::size_t start = 0; start < rest.size(); start += static_cast<std::size_t>(batchSize)) {
    const std::size_t end = std::min(rest.size(), start + static_cast<std::size_t>(batchSize));
    std::vector<Candidate> batch(std::make_move_iterator(rest.begin() + static_cast<std::ptrdiff_t>(start)),
                                 std::make_move_iterator(rest.begin() + static_cast<std::ptrdiff_t>(end)));
    // sort_batch logs its own failures and returns how many threads it wrote, so one failed batch
    // does not stop the following ones.
    sorted += co_await sort_batch(scope, current, std::move(batch));
  }
  co_return sorted;
}

// A fresh marker per batch, also named in the system prompt through fenceNotice, gives this prompt
// fence lines nobody could know beforehand. Each label carries the thread's position in the batch,
// which answer items refer back to as item.n. The body is the cleaned own text of the newest
// counted message, or the thread snippet when there is none or it is empty; the scrub setting
// decides only whether links are redacted.
Task<int> StreamSorter::sort_batch(store::AccountScope& scope, const Settings& current, std::vector<Candidate> batch) {
  const std::string marker = newMarker();
  PromptRequest request;
  request.task = "Sorting";
  request.system = sortingPrompt(current.me) + "\n\n" + fenceNotice(marker) + current.user_context;
  request.schema = sortingSchema();
  for (std::size_t position = 0; position < batch.size(); ++position) {
    const Candidate& candidate = batch[position];
    const std::string label =
        blockLabel(static_cast<int>(position), candidate.from_name, candidate.from_addr, sentLine(candidate.last_ts),
                   candidate.subject, categoryLine(candidate.labels));
    const bool has_text = candidate.newest && !candidate.newest->own_text.empty();
    const std::string body =
        has_text ? cleanForModel(candidate.newest->own_text, current.scrub, kCleanDefaultMax) : candidate.snippet;
    if (position > 0) request.prompt += "\n\n";
    request.prompt += fenceText(label, body, marker);
    request.threadIds.push_back(candidate.id);
  }
  // When there is no model, or the task fails, nothing is written; the threads stay unsorted and
  // are selected again on a later pass.
  auto model = co_await parts_.dispatch.defaultModel();
  if (!model.ok()) {
    co_await log("ai:triage", model.error().message());
    co_return 0;
  }
  request.model = model.value();
  auto answered = co_await parts_.dispatch.runJsonTask(std::move(request));
  if (!answered.ok()) {
    if (!store::is_account_changed(answered.error())) co_await log("ai:triage", answered.error().message());
    co_return 0;
  }
  const int size = static_cast<int>(batch.size());
  // The batch size is passed so that items whose position is out of range are ignored and counted.
  // The indexing below relies on every kept item's n lying in [0, size).
  ReadAnswerItems read = readSortItems(answered.value(), size);
  if (read.ignored > 0) {
    co_await log("ai:triage", "ignored " + std::to_string(read.ignored) +
                                  " answer items that name no thread of the batch or no stream");
  }
  // Positions that no item answered are logged by thread id, together with how many of the batch
  // were answered; those threads stay unsorted.
  std::vector<bool> answered_positions(batch.size(), false);
  for (const SortItem& item : read.items) answered_positions[static_cast<std::size_t>(item.n)] = true;
  std::vector<std::string> dropped;
  for (std::size_t position = 0; position < batch.size(); ++position) {
    if (!answered_positions[position]) dropped.push_back(batch[position].id);
  }
  if (!dropped.empty()) co_await log("ai:triage", droppedLine(size - static_cast<int>(dropped.size()), size, dropped));

  const std::int64_t now = parts_.clock.now_ms();
  int written_count = 0;
  for (const SortItem& item : read.items) {
    const Candidate& candidate = batch[static_cast<std::size_t>(item.n)];
    // Compared without regard to case; an empty my_address never matches.
    const bool last_from_me =
        !current.me.empty() && candidate.newest && equals_ignoring_case(current.me, candidate.newest->from_addr);
    // The corrected verdict, not the raw item, is what gets written.
    const Verdict verdict = correctedVerdict(item, last_from_me, candidate.awaiting_answer);
    // The lock, the stream and the message count are tested in the write itself: a thread the user
    // placed, or one that changed while the model was thinking, keeps what it has.
    std::vector<SqlValue> args = {candidate.id,
                                  std::int64_t{verdict.stream},
                                  std::int64_t{verdict.needsReply ? 1 : 0},
                                  std::int64_t{verdict.urgency},
                                  verdict.reason,
                                  now,
                                  std::int64_t{verdict.noReplyNeeded ? 1 : 0},
                                  optional_value(verdict.dueTs),
                                  optional_value(verdict.proposalTs),
                                  candidate.msg_count};
    // Besides the lock and the empty stream, msg_count = $10 leaves unsorted a thread that got new
    // mail while the model was answering, for a later pass. Values out of range (stream outside
    // 0..8, urgency outside 0..2) change nothing. A second item for the same position finds the
    // stream already set and is skipped.
    auto written = co_await scope.run(
        "UPDATE threads SET stream = $2, needs_reply = $3, urgency = $4, ai_reason = $5, ai_ts = $6, "
        "no_reply_needed = $7, due_ts = $8, proposal_ts = $9 WHERE id = $1 AND stream IS NULL "
        "AND stream_locked IS NOT 1 AND msg_count = $10 AND $2 BETWEEN 0 AND 8 AND $4 BETWEEN 0 AND 2",
        std::move(args));
    if (!written.ok()) {
      if (!store::is_account_changed(written.error())) co_await log("ai:triage", written.error().message());
      // On a write error the items that follow are not written; the count so far is returned.
      co_return written_count;
    }
    if (written.value().changes == 0) continue;
    // The key is the message count as text. ON CONFLICT keeps one triage row per thread, replacing
    // any older one. A failure to store this row is only logged, and the thread still counts
    // because its verdict was written.
    std::vector<SqlValue> row = {candidate.id, std::to_string(candidate.msg_count), jsonText(item.item), now};
    auto kept = co_await scope.run(
        "INSERT INTO ai (thread_id, kind, key, json, ts) VALUES ($1, 'triage', $2, $3, $4) "
        "ON CONFLICT(thread_id, kind) DO UPDATE SET key = excluded.key, json = excluded.json, ts = excluded.ts",
        std::move(row));
    if (!kept.ok()) co_await log("ai:triage", kept.error().message());
    ++written_count;
  }
  co_return written_count;
}

// Looks at up to kReopenCandidates sorted, unlocked threads in the inbox that have no proposal_ts
// and mail newer than their last verdict (a missing ai_ts counts as 0). At most `limit` threads
// are reopened. A failed selection gives 0, and a thread whose newest message cannot be read is
// skipped. The verdict resets and triage row deletes for all reopened threads run as one batch.
Task<Result<int>> StreamSorter::reopenAgreedTimes(int limit) {
  store::AccountScope scope = parts_.store.accountScope();
  std::vector<SqlValue> args = {std::int64_t{kReopenCandidates}};
  auto found = co_await scope.all(
      "SELECT t.id FROM threads t WHERE t.stream IS NOT NULL AND t.stream_locked IS NOT 1 "
      "AND t.proposal_ts IS NULL AND " +
          std::string(kInInbox) + " AND t.last_ts > coalesce(t.ai_ts, 0) ORDER BY t.last_ts DESC LIMIT $1",
      std::move(args));
  if (!found.ok()) co_return 0;
  std::vector<std::string> reopen;
  for (const store::Row& row : found.value()) {
    if (static_cast<int>(reopen.size()) >= limit) break;
    std::string id = row.text("id");
    auto newest = co_await newestVisibleMessage(scope, parts_.filter, id);
    if (!newest.ok() || !newest.value()) continue;
    if (agreesOnTime(newest.value()->own_text)) reopen.push_back(std::move(id));
  }
  if (reopen.empty()) co_return 0;
  std::vector<store::Statement> statements;
  for (const std::string& id : reopen) {
    statements.push_back(
        {"UPDATE threads SET " + std::string(kVerdictReset) + " WHERE id = $1 AND stream_locked IS NOT 1", {id}});
    // The EXISTS repeats the lock test, so a locked thread keeps its triage row as well as its
    // verdict.
    statements.push_back(
        {"DELETE FROM ai WHERE thread_id = $1 AND kind = 'triage' "
         "AND EXISTS (SELECT 1 FROM threads WHERE id = $1 AND stream_locked IS NOT 1)",
         {id}});
  }
  auto ran = co_await run_batch(scope, std::move(statements));
  VELTRIN_CO_TRY(std::move(ran));
  co_return static_cast<int>(reopen.size());
}

// The status line is set here, and ClearStatus clears it on every exit, error returns included.
// Each thread's stream is recorded before the reset, sortThreads runs with a limit equal to the
// number of ids (at least 1), and a thread counts as moved when its stream afterwards differs from
// the recorded one.
Task<Result<ResortOutcome>> StreamSorter::resortThreads(std::vector<std::string> threadIds) {
  if (hooks_.status_line) hooks_.status_line(std::string(kResortingStatus));
  struct ClearStatus {
    const SorterHooks& hooks;
    ~ClearStatus() {
      if (hooks.status_line) hooks.status_line(std::string());
    }
  } clear_status{hooks_};
  store::AccountScope scope = parts_.store.accountScope();
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> before;
  std::vector<store::Statement> statements;
  for (const std::string& id : threadIds) {
    std::vector<SqlValue> args = {id};
    auto found = co_await scope.one("SELECT stream FROM threads WHERE id = $1", std::move(args));
    auto row = VELTRIN_CO_TRY(std::move(found));
    // An id with no thread row is neither reset nor counted.
    if (!row) continue;
    before.emplace_back(id, row->is_null("stream") ? std::nullopt : std::optional(row->integer("stream")));
    statements.push_back(
        {"UPDATE threads SET " + std::string(kVerdictReset) + " WHERE id = $1 AND stream_locked IS NOT 1", {id}});
    statements.push_back(
        {"DELETE FROM ai WHERE thread_id = $1 AND kind = 'triage' "
         "AND EXISTS (SELECT 1 FROM threads WHERE id = $1 AND stream_locked IS NOT 1)",
         {id}});
  }
  auto reset = co_await run_batch(scope, std::move(statements));
  VELTRIN_CO_TRY(std::move(reset));
  auto sorting = sortThreads(std::max(static_cast<int>(threadIds.size()), 1), kSortBatchSize);
  auto sorted = co_await std::move(sorting);
  VELTRIN_CO_TRY(std::move(sorted));
  ResortOutcome outcome;
  for (const auto& [id, stream] : before) {
    std::vector<SqlValue> args = {id};
    auto found = co_await scope.one("SELECT stream FROM threads WHERE id = $1", std::move(args));
    auto row = VELTRIN_CO_TRY(std::move(found));
    if (!row) continue;
    const auto now_stream = row->is_null("stream") ? std::nullopt : std::optional(row->integer("stream"));
    if (now_stream != stream) ++outcome.moved;
  }
  outcome.text = movedText(outcome.moved);
  if (hooks_.reload_list) co_await hooks_.reload_list();
  co_return outcome;
}

}  // namespace veltrin::assistant
