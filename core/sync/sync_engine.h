// The mail sync engine: keeps the active account's local store a mirror of its Gmail mailbox. It
// learns about mail four ways, each with its own cursor in `kv` (see sync_constants.h):
// - the backfill walks the whole mailbox page by page in the background, after first taking the
//   inbox and the drafts;
// - the incremental sync follows Gmail's history from the stored history id, every poll cycle;
// - the full resync starts over when the history id has expired, then reconciles the mirror with
//   a complete listing (the sweep);
// - the reparse re-reads messages stored by an older decoder.
// It also keeps the label list current, repairs known damage in old stores, and publishes the
// progress record behind the status chip. Messages are decoded by the decoder and written, with
// their thread rows, by the message store.
//
// Every run notes the account epoch it began in (its era). A run whose era has ended writes
// nothing more and ends quietly; the entry points answer an empty result then.
//
// Threading: core loop only, except that each fetched message is read and decoded on the pool given
// at construction, which the loop awaits. The poll cycle is single-flight; backfill runs, the background loop
// and the drafts pass are single-flight per era, and a second caller joins the running one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/api/gmail_api.h"
#include "core/google/decode/decoded_message.h"
#include "core/store/local_store.h"
#include "core/sync/draft_adoption.h"
#include "core/sync/history_digest.h"
#include "core/sync/joined_run.h"
#include "core/sync/label_set.h"
#include "core/sync/message_store.h"
#include "core/sync/poll_timer.h"
#include "core/sync/run_era.h"
#include "core/sync/sync_constants.h"
#include "core/sync/sync_progress.h"

namespace veltrin::sync {

struct SyncChanges {
  std::vector<std::string> changed;  // thread ids, without duplicates
  bool resynced = false;
  bool operator==(const SyncChanges&) const = default;
};

struct ReparseCount {
  std::int64_t done = 0;
  std::int64_t left = 0;
  bool operator==(const ReparseCount&) const = default;
};

// Whether a backfill run sleeps the page spacing after its last page too.
enum class Pacing { kUnpaced, kPaced };

class SyncEngine {
 public:
  using OnChanged = std::function<void(std::vector<std::string> thread_ids)>;
  using OnError = std::function<void(std::string status_text)>;

  // `pool` decodes fetched messages (the program's blocking pool).
  SyncEngine(boost::asio::any_io_executor executor, boost::asio::thread_pool& pool, store::Store& store, Clock& clock,
             google::GoogleApi& api, google::GmailApi& gmail, MessageStore& messages, DraftAdoption& drafts);

  // Progress.
  const SyncProgress& progress() const { return progress_.current(); }
  // Returns the action that unsubscribes.
  std::function<void()> subscribeProgress(ProgressPublisher::Subscriber subscriber);

  // Background fetching yields to a running sorting pass; the controller says when one runs.
  void setSortingBusy(std::function<bool()> busy) { sorting_busy_ = std::move(busy); }

  // The poll timer: a cycle now and every `interval`; nothing when already started.
  void startPolling(std::chrono::milliseconds interval, OnChanged on_changed, OnError on_error);
  void stopPolling();
  // Stops, then waits at most 20 seconds for a running cycle.
  Task<Result<void>> stopPollingAndWait();
  // One poll cycle now, unless one is running (then nothing).
  Task<void> pollCycle();

  Task<Result<SyncChanges>> incrementalSync();
  // One run per era at a time: a second caller in the same era gets the running run's result.
  Task<Result<void>> backfillRun(int amount, Pacing pacing);
  // Loops one page at a time until the backfill is complete; one loop per era.
  Task<Result<void>> backgroundBackfill();
  // The user scrolled past the last stored thread: fetch `listed_threads` + 2000 more messages
  // without the page spacing and without yielding to sorting.
  Task<Result<void>> fetchOlderMail(std::int64_t listed_threads);
  Task<Result<void>> inboxPass();
  Task<Result<void>> draftsPass();
  // Answers the number of labels Gmail listed.
  Task<Result<int>> labelSync();
  // Fetches, decodes and stores the messages and links the Gmail drafts among them to their
  // threads; answers how many were stored.
  Task<Result<int>> fetchAndStore(std::vector<std::string> ids);
  // Ids of messages matching a Gmail query, spam and trash excluded.
  Task<Result<std::vector<std::string>>> remoteSearchIds(std::string query, int limit = kRemoteSearchLimit);
  // Stores the messages matching the query and the query's drafts that are not stored yet.
  Task<Result<int>> fetchQuery(std::string query, int limit = kFetchQueryLimit);
  Task<Result<ReparseCount>> reparse(int limit = kReparseBatch);
  // Reconciles the mirror with a complete listing of the mailbox.
  Task<Result<void>> sweep();
  // The store repairs of every poll cycle, each doing its work once.
  Task<Result<void>> storeRepairs();
  // Start-up repairs; failures are logged (`repair:snippets`, `repair:threads`) and answered.
  Task<Result<void>> snippetRepair();
  Task<Result<int>> orphanThreadRepair();

  // Whether a fetch the user asked for is under way (it is exempt from spacing and sorting).
  bool userFetchRunning() const { return user_fetches_ > 0; }
  // Fetched messages out on the pool being decoded. Test drivers that move a manual clock when
  // nothing is ready wait for these as for a request on the wire.
  int decodesRunning() const { return decodes_running_; }

 private:
  // A message fetched and decoded by one fetch-and-store call.
  struct Fetched {
    std::string id;
    std::string thread_id;
    bool draft = false;
  };

  // Where the backfill's walk stands: the listing's page token and the messages walked so far.
  struct BackfillPosition {
    std::string cursor;
    std::int64_t done = 0;
  };

  // The work of `fetchAndStore` for a run that already holds its era.
  Task<Result<std::vector<Fetched>>> fetch_messages(std::vector<std::string> ids, const RunEra& era);
  Task<Result<std::optional<google::DecodedMessage>>> fetch_one(const std::string& id);
  Task<void> fill_calendar_fields(google::DecodedMessage& message);
  Task<Result<std::vector<std::string>>> missing_ids(const std::vector<std::string>& ids, const RunEra& era);
  using PageVisitor = std::function<Task<Result<void>>(std::vector<std::string> ids)>;
  // Every page of a listing, until no next page token comes or it repeats the previous one.
  Task<Result<void>> list_all_pages(google::ListMessagesQuery query, const PageVisitor& visit);

  // Starts a backfill run for the era, or joins the one already running in it.
  Task<Result<void>> join_backfill_run(int amount, Pacing pacing, const RunEra& era);
  Task<Result<void>> backfill_steps(int amount, Pacing pacing, const RunEra& era);
  // Reads where the walk stands, starting it over after a version change; on the first run, notes
  // the history id the incremental sync will follow from.
  Task<Result<BackfillPosition>> backfill_position(const RunEra& era);
  // Lists, fetches and stores one page and saves the new position; an empty cursor ends the walk.
  Task<Result<void>> backfill_page(BackfillPosition& position, const RunEra& era);
  Task<Result<void>> background_loop(RunEra era);
  Task<Result<bool>> backfill_is_needed(const RunEra& era);
  Task<Result<void>> label_pass(std::string label, std::string_view marker_key, std::string_view marker,
                                const RunEra& era);
  // The drafts pass for a run that already holds its era.
  Task<Result<void>> take_drafts(const RunEra& era);
  Task<void> wait_while_sorting();

  // The incremental sync: digests history pages since the stored history id.
  Task<Result<SyncChanges>> follow_history(const RunEra& era);
  Task<Result<SyncChanges>> resync_after_expired_history(const RunEra& era);
  Task<Result<void>> finish_resync(const RunEra& era, bool run_backfill);
  Task<Result<void>> apply_history_page(const HistoryPageDigest& digest, const RunEra& era);
  Task<Result<void>> fresh_mail_reset(const std::vector<std::string>& thread_ids, const RunEra& era);
  // The sweep for a run that already holds its era.
  Task<Result<void>> reconcile_with_listing(const RunEra& era);

  Task<Result<void>> strip_local_markers(const RunEra& era);
  Task<Result<void>> fix_thread_rows(const RunEra& era);

  Task<void> poll_cycle_body();
  Task<Result<std::string>> kv_text(const RunEra& era, std::string_view key);
  std::vector<store::Statement> delete_message_statements(const std::string& id) const;

  boost::asio::any_io_executor executor_;
  boost::asio::thread_pool& pool_;
  store::Store& store_;
  Clock& clock_;
  google::GoogleApi& api_;
  google::GmailApi& gmail_;
  MessageStore& messages_;
  DraftAdoption& drafts_;
  ProgressPublisher progress_;
  PollTimer poll_;
  OnChanged on_changed_;
  OnError on_error_;
  std::function<bool()> sorting_busy_;
  int user_fetches_ = 0;
  int decodes_running_ = 0;
  JoinedRun<void> backfill_runs_;
  JoinedRun<void> background_loops_;
  JoinedRun<void> drafts_passes_;
  // Messages whose resource could not be read in this account epoch: logged once, not fetched
  // again until the program starts anew.
  std::set<std::string> unstorable_;
  std::int64_t unstorable_epoch_ = -1;
};

}  // namespace veltrin::sync
