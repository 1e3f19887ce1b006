// Test support: compares the bound account's local store with one user's mailbox in the Google
// fake, the way the mirror must hold after a sync. It checks
// - the same message ids (the outbox's `local:` rows and Gmail's chat transcripts left out),
// - each message's thread and labels (as sets),
// - every thread row: one per thread that has messages, none without, and its derived columns
//   equal to what the messages give (the rule of thread_row.h, with the given sender filter),
// - the full-text index, when the store has one: a row for every message and none for a message
//   that is gone; and no attachment row of a message that is gone.
// It answers the differences as readable lines, empty when the mirror is exact, so a test writes
// `EXPECT_EQ(run(mirror_differences(store, fake)), "")` and a failure shows what went wrong.
//
// Thread rows are derived without the outbox's pending label changes: check when the outbox has
// nothing pending. Threading: core loop (the store's); the fake is read under its own lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/store/local_store.h"
#include "core/sync/label_set.h"
#include "core/sync/thread_row.h"
#include "tools/fake-google/fake_google.h"
#include "tools/fake-google/mailbox.h"

namespace veltrin::sync::testing {

// One message as Gmail holds it.
struct GmailMessageView {
  std::string thread_id;
  LabelList labels;  // sorted
};
using GmailMirror = std::map<std::string, GmailMessageView>;

// The messages of one user of the fake (`email` empty: the first user), chats left out: the
// backfill never asks for them.
inline GmailMirror gmail_mirror(fake_google::FakeGoogle& fake, const std::string& email = {}) {
  GmailMirror mirror;
  fake.with_mailbox(
      [&mirror](fake_google::Mailbox& mailbox) {
        for (const auto& [date, id] : mailbox.order()) {
          const auto* message = mailbox.find(id);
          if (message == nullptr || message->labels.contains("CHAT")) continue;
          mirror[id] = GmailMessageView{message->thread_id, LabelList(message->labels.begin(), message->labels.end())};
        }
      },
      email);
  return mirror;
}

namespace detail {

// Collects difference lines, keeping the first `kShown` and counting the rest.
class DifferenceList {
 public:
  static constexpr std::size_t kShown = 30;

  void add(std::string line) {
    ++count_;
    if (lines_.size() < kShown) lines_.push_back(std::move(line));
  }
  std::string text() const {
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    if (count_ > lines_.size()) out += "… and " + std::to_string(count_ - lines_.size()) + " more\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t count_ = 0;
};

inline std::string list_text(const LabelList& labels) {
  std::string out = "[";
  for (std::size_t index = 0; index < labels.size(); ++index) out += (index ? "," : "") + labels[index];
  return out + "]";
}

inline bool is_local(const std::string& id) {
  return id >= kLocalIdFirst && id < kLocalIdEnd;
}

// The stored thread row's derived columns, read back into the derivation's shape.
inline ThreadRow stored_thread_row(const store::Row& row) {
  ThreadRow stored;
  stored.last_ts = row.integer("last_ts");
  stored.subject = row.text("subject");
  stored.from_name = row.text("from_name");
  stored.from_addr = row.text("from_addr");
  stored.snippet = row.text("snippet");
  stored.msg_count = row.integer("msg_count");
  stored.unread = row.integer("unread") != 0;
  stored.starred = row.integer("starred") != 0;
  stored.has_attach = row.integer("has_attach") != 0;
  stored.labels = parse_labels(row.text("labels"));
  return stored;
}

inline void compare_thread_rows(const std::string& thread_id, const ThreadRow& stored, const ThreadRow& derived,
                                DifferenceList& differences) {
  auto differ = [&](const char* column, const std::string& here, const std::string& expected) {
    if (here != expected) {
      differences.add("thread " + thread_id + ": " + column + " is '" + here + "', its messages give '" + expected +
                      "'");
    }
  };
  differ("last_ts", std::to_string(stored.last_ts), std::to_string(derived.last_ts));
  differ("subject", stored.subject, derived.subject);
  differ("from_name", stored.from_name, derived.from_name);
  differ("from_addr", stored.from_addr, derived.from_addr);
  differ("snippet", stored.snippet, derived.snippet);
  differ("msg_count", std::to_string(stored.msg_count), std::to_string(derived.msg_count));
  differ("unread", std::to_string(stored.unread), std::to_string(derived.unread));
  differ("starred", std::to_string(stored.starred), std::to_string(derived.starred));
  differ("has_attach", std::to_string(stored.has_attach), std::to_string(derived.has_attach));
  // The label column's order follows the messages; only the set matters.
  LabelList stored_labels = stored.labels;
  LabelList derived_labels = derived.labels;
  std::sort(stored_labels.begin(), stored_labels.end());
  std::sort(derived_labels.begin(), derived_labels.end());
  differ("labels", list_text(stored_labels), list_text(derived_labels));
}

}  // namespace detail

// The differences between the store's mirror and `gmail`, one per line; empty when equal.
inline Task<std::string> mirror_differences(store::Store& store, GmailMirror gmail,
                                            SenderFilter filter = SenderFilter({})) {
  detail::DifferenceList differences;
  auto failed = [&differences](const Error& error) {
    differences.add("the store could not be read: " + error.message());
    return differences.text();
  };

  auto messages_read = co_await store.all(
      "SELECT id, thread_id, ts, from_name, from_addr, subject, snippet, labels, has_attach FROM messages "
      "ORDER BY thread_id, ts, id");
  if (!messages_read.ok()) co_return failed(messages_read.error());
  std::map<std::string, std::vector<ThreadMessage>> by_thread;
  std::set<std::string> stored_ids;
  for (const auto& row : messages_read.value()) {
    const std::string id = row.text("id");
    LabelList labels = parse_labels(row.text("labels"));
    by_thread[row.text("thread_id")].push_back(
        ThreadMessage{id, row.integer("ts"), row.text("from_name"), row.text("from_addr"), row.text("subject"),
                      row.text("snippet"), labels, row.integer("has_attach") != 0});
    if (detail::is_local(id)) continue;
    stored_ids.insert(id);
    auto at_gmail = gmail.find(id);
    if (at_gmail == gmail.end()) {
      differences.add("message " + id + ": stored, but Gmail does not have it");
      continue;
    }
    std::sort(labels.begin(), labels.end());
    if (labels != at_gmail->second.labels) {
      differences.add("message " + id + ": labels " + detail::list_text(labels) + " stored, " +
                      detail::list_text(at_gmail->second.labels) + " at Gmail");
    }
    if (row.text("thread_id") != at_gmail->second.thread_id) {
      differences.add("message " + id + ": thread " + row.text("thread_id") + " stored, " + at_gmail->second.thread_id +
                      " at Gmail");
    }
  }
  for (const auto& [id, view] : gmail) {
    if (!stored_ids.contains(id)) differences.add("message " + id + ": at Gmail, but not stored");
  }

  auto threads_read = co_await store.all(
      "SELECT id, last_ts, subject, from_name, from_addr, snippet, msg_count, unread, starred, has_attach, labels "
      "FROM threads");
  if (!threads_read.ok()) co_return failed(threads_read.error());
  std::set<std::string> rows_seen;
  for (const auto& row : threads_read.value()) {
    const std::string thread_id = row.text("id");
    rows_seen.insert(thread_id);
    auto members = by_thread.find(thread_id);
    if (members == by_thread.end()) {
      differences.add("thread " + thread_id + ": a row without messages");
      continue;
    }
    auto derived = derive_thread_row(members->second, filter);
    if (derived) detail::compare_thread_rows(thread_id, detail::stored_thread_row(row), *derived, differences);
  }
  for (const auto& [thread_id, members] : by_thread) {
    if (!rows_seen.contains(thread_id)) {
      differences.add("thread " + thread_id + ": " + std::to_string(members.size()) + " messages but no row");
    }
  }

  if (store.ftsAvailable()) {
    auto unindexed = co_await store.all(
        "SELECT id FROM messages m WHERE NOT EXISTS (SELECT 1 FROM fts_rows r JOIN messages_fts f "
        "ON f.rowid = r.fts_rowid WHERE r.id = m.id) ORDER BY id");
    if (!unindexed.ok()) co_return failed(unindexed.error());
    for (const auto& row : unindexed.value()) differences.add("message " + row.text("id") + ": no full-text row");
    auto stale = co_await store.all(
        "SELECT DISTINCT id FROM fts_rows r WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = r.id) "
        "ORDER BY id");
    if (!stale.ok()) co_return failed(stale.error());
    for (const auto& row : stale.value()) differences.add("message " + row.text("id") + ": gone, but still indexed");
  }
  auto orphan_attachments = co_await store.all(
      "SELECT DISTINCT message_id FROM attachments a WHERE NOT EXISTS (SELECT 1 FROM messages m "
      "WHERE m.id = a.message_id) ORDER BY message_id");
  if (!orphan_attachments.ok()) co_return failed(orphan_attachments.error());
  for (const auto& row : orphan_attachments.value()) {
    differences.add("message " + row.text("message_id") + ": gone, but its attachment rows stay");
  }
  co_return differences.text();
}

// The same against one user of the fake as it is now.
// (Parameters by value: a coroutine outlives the temporaries of its call.)
inline Task<std::string> mirror_differences(store::Store& store, fake_google::FakeGoogle& fake, std::string email = {},
                                            SenderFilter filter = SenderFilter({})) {
  GmailMirror gmail = gmail_mirror(fake, email);
  auto comparison = mirror_differences(store, std::move(gmail), std::move(filter));
  co_return co_await std::move(comparison);
}

}  // namespace veltrin::sync::testing
