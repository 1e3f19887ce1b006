// One incremental sync on a large store.
//
// The store is filled straight from the fake's generated mailbox through the message store's own
// statements (a thousand messages per transaction) and given the thread rows and cursors a
// finished backfill leaves, so the fake and the store start equal. The changes are then made at the
// fake as another device would make them, so the sync learns about them from the history log:
// new mail (some of it replies into stored threads), single label changes and deletions, in a
// shuffled order. Only the sync itself is measured.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/sync/sync_benches.h"
#include "bench/sync/sync_rig.h"
#include "core/base/loop_lag.h"
#include "core/sync/label_set.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::bench {
namespace {

constexpr std::size_t kMessagesPerTransaction = 1000;
constexpr std::size_t kThreadsPerRebuild = 2000;

// The decoded form of a generated message, from the header summary the fake keeps.
google::DecodedMessage decoded_from(const fake_google::StoredMessage& message) {
  google::DecodedMessage decoded;
  decoded.id = message.id;
  decoded.thread_id = message.thread_id;
  decoded.ts = message.internal_date;
  const auto& summary = message.summary;
  const auto open = summary.from.find('<');
  if (open != std::string::npos) {
    decoded.from_name = summary.from.substr(0, open);
    while (!decoded.from_name.empty() && (decoded.from_name.back() == ' ' || decoded.from_name.back() == '"')) {
      decoded.from_name.pop_back();
    }
    if (!decoded.from_name.empty() && decoded.from_name.front() == '"') decoded.from_name.erase(0, 1);
    decoded.from_addr = summary.from.substr(open + 1, summary.from.find('>', open) - open - 1);
  } else {
    decoded.from_addr = summary.from;
  }
  decoded.to_addrs = summary.to;
  decoded.cc_addrs = summary.cc;
  decoded.subject = summary.subject;
  decoded.body_text = summary.body_text;
  decoded.snippet = summary.body_text.substr(0, 200);
  decoded.labels = nlohmann::json(std::vector<std::string>(message.labels.begin(), message.labels.end())).dump();
  decoded.has_body = true;
  decoded.has_attach = summary.has_attachment;
  decoded.message_id = "<" + summary.message_id + ">";
  return decoded;
}

// Fills the store with every message of the fake's mailbox, oldest first, and their thread rows,
// and sets the cursors of a finished backfill at the mailbox's current history id.
void fill_store(SyncRig& rig) {
  auto& fake = rig.fake;
  std::vector<std::string> ids;
  std::string history_id;
  fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (auto entry = mailbox.order().rbegin(); entry != mailbox.order().rend(); ++entry) ids.push_back(entry->second);
    history_id = std::to_string(mailbox.history_id());
  });
  value_or_exit(rig.run(rig.store.db()), "opening the store");
  std::set<std::string> threads;
  for (std::size_t start = 0; start < ids.size(); start += kMessagesPerTransaction) {
    const std::size_t end = std::min(ids.size(), start + kMessagesPerTransaction);
    const std::int64_t stamp = rig.messages.newLabelStamp();
    std::vector<store::Statement> statements;
    fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
      for (std::size_t index = start; index < end; ++index) {
        const auto decoded = decoded_from(*mailbox.find(ids[index]));
        threads.insert(decoded.thread_id);
        auto written = sync::store_message_statements(decoded, stamp, rig.store.ftsAvailable());
        std::move(written.begin(), written.end(), std::back_inserter(statements));
      }
    });
    value_or_exit(rig.run(rig.store.batch(std::move(statements))), "filling the store");
  }
  std::vector<std::string> thread_ids(threads.begin(), threads.end());
  for (std::size_t start = 0; start < thread_ids.size(); start += kThreadsPerRebuild) {
    const std::size_t end = std::min(thread_ids.size(), start + kThreadsPerRebuild);
    std::vector<std::string> chunk(thread_ids.begin() + start, thread_ids.begin() + end);
    check_or_exit(rig.run(rig.messages.rebuildThreadRows(std::move(chunk))), "building thread rows");
  }
  for (const auto& [key, value] : std::vector<std::pair<std::string_view, std::string>>{
           {sync::kHistoryIdKey, history_id},
           {sync::kBackfillCursorKey, ""},
           {sync::kBackfillDoneKey, std::to_string(ids.size())},
           {sync::kBackfillCompleteKey, "1"},
           {sync::kBackfillVersionKey, std::string(sync::kBackfillVersion)},
           {sync::kBackfillInboxDoneKey, std::string(sync::kInboxDoneMarker)},
           {sync::kBackfillDraftsDoneKey, std::string(sync::kDraftsDoneMarker)}}) {
    check_or_exit(rig.run(rig.store.kvSet(std::string(key), value)), "setting the cursors");
  }
}

// What was changed at the fake, to check the mirror against afterwards.
struct Changes {
  std::vector<std::string> added;
  std::vector<std::string> relabelled;
  std::vector<std::string> deleted;
  int replies_into_stored_threads = 0;
};

// One label added or removed, chosen so that it really changes the message (one history record).
std::pair<std::vector<std::string>, std::vector<std::string>> one_label_change(
    const fake_google::StoredMessage& message, int kind, const std::string& user_label) {
  static const char* toggled[] = {"INBOX", "UNREAD", "STARRED", "IMPORTANT"};
  const std::string label = kind < 4 ? toggled[kind] : user_label;
  if (message.labels.contains(label)) return {{}, {label}};
  return {{label}, {}};
}

Changes make_changes(fake_google::FakeGoogle& fake, int count) {
  std::mt19937_64 random(2026);
  // Candidates: stored messages that are not drafts (a draft is deleted through its own endpoint).
  std::vector<std::string> candidates;
  std::string user_label = "STARRED";
  fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (const auto& [date, id] : mailbox.order()) {
      if (!mailbox.find(id)->labels.contains("DRAFT")) candidates.push_back(id);
    }
    for (const auto& [id, label] : mailbox.labels()) {
      if (label.type == "user") user_label = id;
    }
  });
  std::shuffle(candidates.begin(), candidates.end(), random);

  // Three in ten new mail (a third of it replies), one in two a label change, one in five a deletion.
  enum class Kind { kNewMail, kReply, kLabel, kDelete };
  std::vector<Kind> kinds;
  for (int index = 0; index < count; ++index) {
    const int slot = index % 10;
    kinds.push_back(slot < 2 ? Kind::kNewMail : slot < 3 ? Kind::kReply : slot < 8 ? Kind::kLabel : Kind::kDelete);
  }
  std::shuffle(kinds.begin(), kinds.end(), random);

  Changes changes;
  std::size_t next_candidate = 0;
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    const std::string target = candidates.at(next_candidate++);
    switch (kinds[index]) {
      case Kind::kNewMail:
      case Kind::kReply: {
        std::string subject = "Fresh news " + std::to_string(index);
        std::string headers;
        std::string thread_before;
        if (kinds[index] == Kind::kReply) {
          fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
            const auto* replied = mailbox.find(target);
            const auto& first = *mailbox.find(mailbox.thread(replied->thread_id)->front());
            subject = "Re: " + first.summary.subject;
            headers = "In-Reply-To: <" + replied->summary.message_id + ">\r\nReferences: <" +
                      replied->summary.message_id + ">\r\n";
            thread_before = replied->thread_id;
          });
        }
        auto raw =
            fake_google::testing::mail("colleague" + std::to_string(index % 13) + "@example.org", subject,
                                       "A change made elsewhere, number " + std::to_string(index) + ".", headers);
        auto id = value_or_exit(fake.deliver(raw), "delivering mail");
        fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
          if (!thread_before.empty() && mailbox.find(id)->thread_id == thread_before) {
            ++changes.replies_into_stored_threads;
          }
        });
        changes.added.push_back(id);
        break;
      }
      case Kind::kLabel: {
        std::pair<std::vector<std::string>, std::vector<std::string>> change;
        fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
          change = one_label_change(*mailbox.find(target), static_cast<int>(index % 5), user_label);
        });
        fake.change_labels(target, change.first, change.second);
        changes.relabelled.push_back(target);
        break;
      }
      case Kind::kDelete:
        fake.delete_message(target);
        changes.deleted.push_back(target);
        break;
    }
  }
  return changes;
}

// Ends the program unless every changed message reads in the store as it does at the fake.
void require_changes_mirrored(SyncRig& rig, const Changes& changes, std::int64_t stored_before) {
  std::map<std::string, std::vector<std::string>> expected;
  rig.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
    for (const auto* list : {&changes.added, &changes.relabelled}) {
      for (const auto& id : *list) {
        const auto& labels = mailbox.find(id)->labels;
        expected[id] = std::vector<std::string>(labels.begin(), labels.end());
      }
    }
  });
  int wrong = 0;
  for (const auto& [id, labels] : expected) {
    auto row = value_or_exit(rig.run(rig.store.one("SELECT labels FROM messages WHERE id = $1", {id})), "reading");
    auto stored = row ? sync::parse_labels(row->text("labels")) : std::vector<std::string>{"(absent)"};
    std::sort(stored.begin(), stored.end());
    if (stored != labels) ++wrong;
  }
  for (const auto& id : changes.deleted) {
    auto row = value_or_exit(rig.run(rig.store.one("SELECT id FROM messages WHERE id = $1", {id})), "reading");
    if (row) ++wrong;
  }
  const std::int64_t stored_after = rig.count("SELECT COUNT(*) FROM messages");
  const std::int64_t expected_count = stored_before + static_cast<std::int64_t>(changes.added.size()) -
                                      static_cast<std::int64_t>(changes.deleted.size());
  if (wrong != 0 || stored_after != expected_count) {
    std::fprintf(stderr, "incremental sync: %d changed messages differ from the fake; %lld stored, %lld expected\n",
                 wrong, static_cast<long long>(stored_after), static_cast<long long>(expected_count));
    std::exit(1);
  }
}

}  // namespace

void incremental_benchmark(std::int64_t stored, int change_count) {
  fake_google::FakeGoogleOptions options;
  options.messages = stored;
  options.frozen_at_ms = kFrozenAtMs;
  options.seed = 3;
  double started = wall_seconds();
  fake_google::FakeGoogle fake(options);
  const auto origin = value_or_exit(fake.start(), "starting the fake");
  SyncRig rig(fake, origin);
  fill_store(rig);
  const std::int64_t stored_before = rig.count("SELECT COUNT(*) FROM messages");
  std::fprintf(stderr, "store of %lld messages and %lld threads ready in %.0f s\n",
               static_cast<long long>(stored_before), static_cast<long long>(rig.count("SELECT COUNT(*) FROM threads")),
               wall_seconds() - started);

  const Changes changes = make_changes(fake, change_count);
  std::fprintf(stderr, "changes: %zu new (%d replies into stored threads), %zu relabelled, %zu deleted\n",
               changes.added.size(), changes.replies_into_stored_threads, changes.relabelled.size(),
               changes.deleted.size());

  rig.statements = {};
  const std::int64_t requests_before = rig.http.sent();
  const double wall_start = wall_seconds();
  const double core_start = ThreadCpu::calling_thread_seconds();
  const double pool_start = ThreadCpu::seconds(rig.pool_threads());
  const double writer_before = rig.store.writer() != nullptr
                                   ? ThreadCpu::seconds(static_cast<pid_t>(rig.store.writer()->system_thread_id()))
                                   : 0;
  const auto loop_connection = value_or_exit(rig.run(rig.store.db()), "opening the store");
  const std::int64_t busy_waits_before = loop_connection->busy_waits();
  LoopLagProbe probe(rig.context.get_executor());
  probe.start();
  auto synced = value_or_exit(rig.run(rig.engine.incrementalSync()), "incremental sync");
  probe.stop();
  const double wall = wall_seconds() - wall_start;
  const double core = ThreadCpu::calling_thread_seconds() - core_start;
  const double pool = ThreadCpu::seconds(rig.pool_threads()) - pool_start;
  const double writer = rig.store.writer() != nullptr
                            ? ThreadCpu::seconds(static_cast<pid_t>(rig.store.writer()->system_thread_id()))
                            : 0;
  const auto statements = rig.statements;
  const std::int64_t requests = rig.http.sent() - requests_before;
  if (synced.resynced) {
    std::fprintf(stderr, "incremental sync: resynced instead of following the history\n");
    std::exit(1);
  }
  require_changes_mirrored(rig, changes, stored_before);

  const std::string name = "sync incremental " + std::to_string(change_count) + " changes, " +
                           std::to_string(stored_before) + "-message store";
  std::printf("%s: wall time\t%.0f\tms\t\n", name.c_str(), wall * 1000.0);
  std::printf("%s: SQL statements\t%lld\tstatements\t\n", name.c_str(), static_cast<long long>(statements.total()));
  std::printf(
      "sync incremental   of which reads / writes / transaction control / other\t%lld / %lld / %lld / %lld\t"
      "statements\t\n",
      static_cast<long long>(statements.reads), static_cast<long long>(statements.writes),
      static_cast<long long>(statements.transaction), static_cast<long long>(statements.other));
  std::printf("sync incremental   core loop CPU\t%.0f\tms\t\n", core * 1000.0);
  std::printf("sync incremental   pool CPU (decoding)\t%.0f\tms\t\n", pool * 1000.0);
  std::printf("sync incremental   store writer thread CPU\t%.0f\tms\t\n", (writer - writer_before) * 1000.0);
  const LoopLag lag = probe.summary();
  std::printf("sync incremental   loop lag p50 (a 1 ms timer's lateness)\t%.2f\tms\t\n", lag.p50_ms);
  std::printf("sync incremental   loop lag p99\t%.2f\tms\t<= 4\n", lag.p99_ms);
  std::printf("sync incremental   loop lag max\t%.2f\tms\t<= 16\n", lag.max_ms);
  const LoopLag held = probe.held();
  std::printf("sync incremental   loop lag held by the loop's own work p50 / p99 / max\t%.2f / %.2f / %.2f\tms\t\n",
              held.p50_ms, held.p99_ms, held.max_ms);
  std::printf(
      "sync incremental   pauses of the loop's connection waiting for a lock (SQLite busy handler)\t%lld\tpauses\t0\n",
      static_cast<long long>(loop_connection->busy_waits() - busy_waits_before));
  std::printf("sync incremental   HTTP requests\t%lld\trequests\t\n", static_cast<long long>(requests));
  std::printf("sync incremental   threads changed\t%zu\tthreads\t\n", synced.changed.size());
  fake.stop();
}

}  // namespace veltrin::bench
