// The thread operations driven as the page drives them, against the Google fake over loopback, a
// real store and the real outbox: what the store shows at once, what Gmail holds once the outbox
// has drained, and that Undo puts both back.
#include "core/app/thread_actions.h"

#include <gtest/gtest.h>

#include <map>

#include "core/app/controller.h"
#include "core/app/testing/controller_rig.h"

namespace veltrin::app {
namespace {

using nlohmann::json;
using testing::ControllerRig;

// The host side as the tests stand it in: a resolver with fixed answers, an HTTP transport that
// records what would have gone out and answers a fixed status, and recorders for the desktop.
struct StubHttp {
  Task<Result<google::HttpResponse>> send(google::HttpRequest request, std::string address) {
    sent.push_back(request);
    addresses.push_back(address);
    google::HttpResponse response;
    response.status = status;
    co_return response;
  }
  std::vector<google::HttpRequest> sent;
  std::vector<std::string> addresses;
  int status = 200;
};

class ThreadActionsTest : public ::testing::Test {
 protected:
  ThreadActionsTest() {
    services = std::make_shared<ActionServices>();
    services->post_to_address = [this](google::HttpRequest request, std::string address) {
      return http.send(std::move(request), std::move(address));
    };
    services->resolve = [this](std::string host) -> Task<Result<std::vector<std::string>>> {
      resolved.push_back(host);
      auto found = dns.find(host);
      if (found == dns.end()) co_return Error("no such host");
      co_return found->second;
    };
    services->create_label = [this](std::string name) -> Task<Result<json>> {
      co_return co_await rig.sync.gmail.create_label(std::move(name));
    };
    services->fetch_attachment = [this](std::string message, std::string attachment) -> Task<Result<std::string>> {
      auto got = co_await rig.sync.gmail.get_attachment(std::move(message), std::move(attachment));
      auto value = VELTRIN_CO_TRY(std::move(got));
      co_return value.value("data", std::string());
    };
    services->save_download = [this](DownloadRequest request) -> Task<Result<std::string>> {
      saved.push_back(request);
      co_return std::string("/home/alex/Downloads/") + request.name;
    };
    services->open_download = [this](std::string path) -> Task<Result<void>> {
      opened.push_back(path);
      co_return Result<void>();
    };
    services->open_external = [this](std::string target) -> Task<Result<void>> {
      opened.push_back(target);
      co_return Result<void>();
    };
    services->ask_save_path = [this](std::string name) -> Task<Result<std::optional<std::string>>> {
      asked.push_back(name);
      co_return save_as_answer;
    };
    rig.controller->set_action_services(services);
  }

  std::string deliver(const std::string& from, const std::string& subject,
                      std::vector<std::string> labels = {"INBOX", "UNREAD"}, const std::string& headers = {}) {
    auto id = rig.deliver(from, subject, headers, std::move(labels));
    rig.sync.advance(60'000);
    return id;
  }
  std::string deliver_raw(const std::string& raw, std::vector<std::string> labels = {"INBOX", "UNREAD"}) {
    auto id = rig.sync.server.fake.deliver(raw, std::move(labels));
    if (!id.ok()) throw std::runtime_error(id.error().message());
    rig.sync.advance(60'000);
    return id.value();
  }
  std::string thread_of(const std::string& message_id) { return rig.sync.thread_of(message_id); }
  // The label ids Gmail holds for a message, sorted.
  std::vector<std::string> gmail_labels(const std::string& message_id) {
    auto got = rig.sync.run(rig.sync.gmail.get_message(message_id, "minimal"));
    if (!got.ok()) throw std::runtime_error(got.error().message());
    std::vector<std::string> labels;
    for (const auto& label : got.value().value("labelIds", json::array())) labels.push_back(label);
    std::sort(labels.begin(), labels.end());
    return labels;
  }
  void drain() {
    EXPECT_TRUE(rig.sync.run(rig.outbox.drain()).ok());
    rig.settle();
  }
  // Drains, syncs and answers the mirror's differences (empty when store and Gmail agree).
  std::string settled_mirror() {
    drain();
    EXPECT_EQ(rig.act({{"t", "sync"}}), "");
    return rig.sync.mirror();
  }
  std::string label_id(const std::string& name) {
    auto rows = rig.sync.rows("SELECT id FROM labels WHERE name = $1", {name});
    return rows.empty() ? std::string() : rows.front().text("id");
  }

  ControllerRig rig;
  StubHttp http;
  std::shared_ptr<ActionServices> services;
  std::map<std::string, std::vector<std::string>> dns;
  std::vector<std::string> resolved;
  std::vector<DownloadRequest> saved;
  std::vector<std::string> opened;
  std::vector<std::string> asked;
  std::optional<std::string> save_as_answer;
};

using Labels = std::vector<std::string>;

// Every operation on one open thread: the toast, what Gmail holds after the drain, and Undo both
// inside the window (the op is cancelled) and after it (the inverse op runs) leaving Gmail and the
// store as they were.
TEST_F(ThreadActionsTest, EveryOperationReachesGmailAndItsUndoPutsGmailAndTheStoreBack) {
  struct Case {
    std::string name;
    Labels start;
    json record;
    std::string toast;
    Labels gmail_after;  // the message's labels once the outbox has drained
  };
  const std::string custom = "Receipts";
  const std::vector<Case> cases = {
      {"archive", {"INBOX"}, {{"t", "archive"}}, "Archived · archive", {}},
      {"inbox", {"CATEGORY_UPDATES"}, {{"t", "inbox"}}, "Moved to inbox · inbox", {"CATEGORY_UPDATES", "INBOX"}},
      {"not spam", {"SPAM"}, {{"t", "spam"}}, "Not spam · not spam", {"INBOX"}},
      {"spam", {"INBOX"}, {{"t", "spam"}}, "Marked as spam · spam", {"SPAM"}},
      {"trash", {"INBOX"}, {{"t", "trash"}}, "Deleted · trash", {"INBOX", "TRASH"}},  // Gmail's trash keeps INBOX
      {"star", {"INBOX"}, {{"t", "star"}}, "Starred", {"INBOX", "STARRED"}},
      {"unstar", {"INBOX", "STARRED"}, {{"t", "star"}}, "Unstarred", {"INBOX"}},
      {"read", {"INBOX", "UNREAD"}, {{"t", "markRead"}}, "Marked read · read", {"INBOX"}},
      {"unread", {"INBOX"}, {{"t", "markUnread"}}, "Marked unread · unread", {"INBOX", "UNREAD"}},
      {"mute", {"INBOX"}, {{"t", "mute.thread"}}, "Muted · mute", {}},
      {"snooze",
       {"INBOX"},
       {{"t", "snooze.until"}, {"label", "Mon 9:00"}},
       "Snoozed until Mon 9:00 · snooze",
       {"@Snoozed"}},
      {"label",
       {"INBOX"},
       {{"t", "label.toggle"}, {"labelId", "@" + custom}},
       "Labeled Receipts",
       {"@Receipts", "INBOX"}},
  };
  ASSERT_TRUE(rig.sync.run(rig.sync.gmail.create_label(custom)).ok());
  std::vector<std::pair<const Case*, std::string>> messages;
  for (const auto& test : cases) messages.emplace_back(&test, deliver("sam@example.org", test.name, test.start));
  rig.start();
  // Opening a thread leaves its read state alone, so only the operation changes Gmail.
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "Manually"}}}}), "");
  // Label names in the table become their ids.
  auto resolve_ids = [this](Labels labels) {
    for (auto& label : labels) {
      if (label.starts_with("@")) label = label_id(label.substr(1));
    }
    std::sort(labels.begin(), labels.end());
    return labels;
  };
  for (const bool late : {false, true}) {
    for (const auto& [test, message] : messages) {
      SCOPED_TRACE(test->name + (late ? " (undo after the drain)" : " (undo in its window)"));
      const auto before = gmail_labels(message);
      ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(message)}}), "");
      json record = test->record;
      if (record["t"] == "snooze.until") record["until"] = rig.sync.driver.clock.now_ms() + 86'400'000;
      if (record.contains("labelId")) record["labelId"] = resolve_ids({record["labelId"]}).front();
      ASSERT_EQ(rig.act(record), "");
      EXPECT_EQ(rig.toast_text(), test->toast);
      if (late) {
        drain();
        EXPECT_EQ(gmail_labels(message), resolve_ids(test->gmail_after));
      }
      ASSERT_EQ(rig.act({{"t", "undo"}}), "");
      EXPECT_NE(rig.toast_text().find("Undone"), std::string::npos) << rig.toast_text();
      EXPECT_EQ(settled_mirror(), "");
      EXPECT_EQ(gmail_labels(message), before);
      EXPECT_TRUE(rig.sync.rows("SELECT * FROM snoozed").empty());
      EXPECT_TRUE(rig.sync.rows("SELECT * FROM muted_threads").empty());
      ASSERT_EQ(rig.act({{"t", "back"}}), "");
    }
  }
  EXPECT_EQ(rig.sync.rows("SELECT id FROM labels WHERE name = 'Snoozed'").size(), 1u) << "created once";
}

TEST_F(ThreadActionsTest, ArchivingTheOpenThreadReturnsToTheListWithTheCursorOnTheRowThatTookItsPlace) {
  auto oldest = deliver("a@example.org", "Oldest");
  auto middle = deliver("b@example.org", "Middle");
  auto newest = deliver("c@example.org", "Newest");
  rig.start();
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "Manually"}}}}), "");
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(middle)}}), "");
  ASSERT_EQ(rig.slice("listCursor")["cursor"], 1);
  ASSERT_EQ(rig.act({{"t", "archive"}}), "");
  EXPECT_EQ(rig.slice("nav")["screen"], "list");
  EXPECT_EQ(rig.row_ids(), (std::vector<std::string>{thread_of(newest), thread_of(oldest)}));
  EXPECT_EQ(rig.slice("listCursor")["cursor"], 1) << "the same index, now the row below";

  // From the list: the cursor row, clamped to the last row.
  ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 1}}), "");
  ASSERT_EQ(rig.act({{"t", "archive"}}), "");
  EXPECT_EQ(rig.row_ids(), (std::vector<std::string>{thread_of(newest)}));
  EXPECT_EQ(rig.slice("listCursor")["cursor"], 0);
  ASSERT_EQ(rig.act({{"t", "archive"}}), "");
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "archive"}}), "");
  ASSERT_EQ(rig.act({{"t", "archive"}}), "");
  EXPECT_EQ(rig.toast_text(), "Already archived");
  drain();
  for (const auto& message : {oldest, middle, newest}) EXPECT_EQ(gmail_labels(message), Labels{"UNREAD"});
}

TEST_F(ThreadActionsTest, SelectionsActOnEveryRowAndSayHowManyThreads) {
  auto a = deliver("a@example.org", "Alpha");
  auto b = deliver("b@example.org", "Beta");
  auto c = deliver("c@example.org", "Gamma");
  ASSERT_TRUE(rig.sync.run(rig.sync.gmail.create_label("Work")).ok());
  rig.start();
  const auto work = label_id("Work");
  ASSERT_EQ(rig.act({{"t", "select.all"}}), "");
  ASSERT_EQ(rig.act({{"t", "label.toggle"}, {"labelId", work}}), "");
  EXPECT_EQ(rig.toast_text(), "Labeled Work · 3 threads");
  drain();
  ASSERT_EQ(rig.slice("listCursor")["selection"].size(), 3u) << "labelling keeps the selection";
  ASSERT_EQ(rig.act({{"t", "label.toggle"}, {"labelId", work}}), "");
  EXPECT_EQ(rig.toast_text(), "Removed Work · 3 threads") << "every selected thread carried it";
  drain();
  for (const auto& message : {a, b, c}) EXPECT_EQ(gmail_labels(message), (Labels{"INBOX", "UNREAD"}));

  // Read state across a selection, then spam of two: both leave the inbox, the selection clears.
  ASSERT_EQ(rig.act({{"t", "markRead"}}), "");
  EXPECT_EQ(rig.toast_text(), "Marked read · 3 threads");
  ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 0}}), "");
  ASSERT_EQ(rig.act({{"t", "select.toggle"}}), "");
  ASSERT_EQ(rig.act({{"t", "select.toggle"}}), "");
  ASSERT_EQ(rig.act({{"t", "spam"}}), "");
  EXPECT_EQ(rig.toast_text(), "Marked as spam · 2 threads");
  EXPECT_TRUE(rig.slice("listCursor")["selection"].empty());
  EXPECT_EQ(rig.row_ids(), (std::vector<std::string>{thread_of(a)}));
  drain();
  EXPECT_EQ(gmail_labels(c), Labels{"SPAM"});
  EXPECT_EQ(gmail_labels(a), Labels{"INBOX"});
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "spam"}}), "");
  ASSERT_EQ(rig.act({{"t", "select.all"}}), "");
  ASSERT_EQ(rig.act({{"t", "inbox"}}), "");
  EXPECT_EQ(rig.toast_text(), "2 moved to the inbox");
  drain();
  EXPECT_EQ(gmail_labels(b), Labels{"INBOX"});
  EXPECT_EQ(settled_mirror(), "");
}

TEST_F(ThreadActionsTest, SnoozeRefusesTrashAndSpamAndGoesOnWithoutTheLabelWhenGmailRefusesIt) {
  auto trashed = deliver("a@example.org", "Old", {"TRASH"});
  auto junk = deliver("b@example.org", "Junk", {"SPAM"});
  auto kept = deliver("c@example.org", "Keep", {"INBOX"});
  auto later = deliver("d@example.org", "Later", {"INBOX"});
  rig.start();
  const auto until = rig.sync.driver.clock.now_ms() + 3'600'000;
  struct Case {
    std::string message;
    std::string toast;
  };
  for (const auto& test :
       std::vector<Case>{{trashed, "Deleted mail cannot be snoozed"}, {junk, "Junk cannot be snoozed"}}) {
    ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(test.message)}}), "");
    ASSERT_EQ(rig.act({{"t", "snooze.until"}, {"until", until}, {"label", "Later today"}}), "");
    EXPECT_EQ(rig.toast_text(), test.toast);
  }
  EXPECT_TRUE(rig.sync.rows("SELECT * FROM snoozed").empty());
  EXPECT_EQ(rig.act({{"t", "snooze.pick"}, {"index", 0}}),
            "invalid arguments for action snooze.pick: until is missing (the page reads the snooze time)");

  fake_google::FaultRule refuse;
  refuse.method = "POST";
  refuse.path_pattern = "/gmail/v1/users/me/labels";
  refuse.status = 403;
  refuse.reason = "forbidden";
  rig.sync.server.fake.add_fault(refuse);
  ASSERT_EQ(rig.act({{"t", "back"}}), "");
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(kept)}}), "");
  ASSERT_EQ(rig.act({{"t", "snooze.open"}}), "");
  EXPECT_EQ(rig.slice("overlays")["snoozePicker"], true);
  ASSERT_EQ(rig.act({{"t", "snooze.pick"}, {"index", 0}, {"until", until}, {"label", "Later today"}}), "");
  EXPECT_EQ(rig.toast_text(), "Snoozed until Later today · Keep");
  EXPECT_EQ(rig.slice("overlays")["snoozePicker"], false);
  EXPECT_EQ(rig.slice("nav")["screen"], "list");
  EXPECT_EQ(rig.sync.logged("snooze").size(), 1u);
  const auto creates = rig.sync.count("POST", "/gmail/v1/users/me/labels");
  ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 0}}), "");
  ASSERT_EQ(rig.act({{"t", "snoozeTomorrow"}, {"until", until}, {"label", "Tomorrow"}}), "");
  EXPECT_EQ(rig.sync.count("POST", "/gmail/v1/users/me/labels"), creates) << "the failure is remembered";
  drain();
  EXPECT_EQ(gmail_labels(kept), Labels{}) << "out of the inbox, without the label";
  EXPECT_EQ(gmail_labels(later), Labels{});
  EXPECT_EQ(rig.sync.rows("SELECT * FROM snoozed").size(), 2u);
  EXPECT_TRUE(rig.row_ids().empty());
}

TEST_F(ThreadActionsTest, LabelsAreCreatedFromTheSidebarAndFromThePicker) {
  auto a = deliver("a@example.org", "Alpha");
  rig.start();
  ASSERT_EQ(rig.act({{"t", "label.create"}, {"name", "Travel"}, {"apply", false}}), "");
  EXPECT_EQ(rig.toast_text(), "Created Travel");
  auto labels = rig.slice("labels")["labels"];
  EXPECT_NE(std::find_if(labels.begin(), labels.end(), [](const json& l) { return l["name"] == "Travel"; }),
            labels.end());
  EXPECT_EQ(gmail_labels(a), (Labels{"INBOX", "UNREAD"}));

  ASSERT_EQ(rig.act({{"t", "label.open"}}), "");
  ASSERT_EQ(rig.act({{"t", "label.create"}, {"name", "Bills"}, {"apply", true}}), "");
  EXPECT_EQ(rig.toast_text(), "Labeled Bills");
  EXPECT_EQ(rig.slice("overlays")["labelPicker"], false);
  drain();
  auto with_bills = Labels{"INBOX", "UNREAD", label_id("Bills")};
  std::sort(with_bills.begin(), with_bills.end());
  EXPECT_EQ(gmail_labels(a), with_bills);

  // Gmail's own refusal is the toast.
  ASSERT_EQ(rig.act({{"t", "label.create"}, {"name", "Bills"}, {"apply", false}}), "");
  EXPECT_FALSE(rig.toast_text().empty());
  EXPECT_EQ(rig.toast_text().find("Created"), std::string::npos) << rig.toast_text();
}

TEST_F(ThreadActionsTest, DeleteAndMuteTakeTheirStoredRowsAlongAndUndoPutsThemBack) {
  auto a = deliver("a@example.org", "Alpha");
  auto b = deliver("b@example.org", "Beta");
  rig.start();
  const auto now = rig.sync.driver.clock.now_ms();
  rig.sync.execute(
      {{"INSERT INTO ai (thread_id, kind, json, ts) VALUES ($1, 'summary', '{}', $2)", {thread_of(a), now}},
       {"INSERT INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, $2, 'Later', $3)",
        {thread_of(a), now + 3'600'000, now}}});
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(a)}}), "");
  ASSERT_EQ(rig.act({{"t", "trash"}}), "");
  EXPECT_EQ(rig.toast_text(), "Deleted · Alpha");
  EXPECT_EQ(rig.slice("nav")["screen"], "list");
  EXPECT_TRUE(rig.sync.rows("SELECT * FROM ai").empty());
  EXPECT_TRUE(rig.sync.rows("SELECT * FROM snoozed").empty());
  drain();
  EXPECT_EQ(gmail_labels(a), (Labels{"INBOX", "TRASH"})) << "opened, so read; Gmail's trash keeps INBOX";
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(rig.sync.rows("SELECT * FROM ai").size(), 1u);
  EXPECT_EQ(rig.sync.rows("SELECT * FROM snoozed").size(), 1u);
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(a)}}), "");
  ASSERT_EQ(rig.act({{"t", "trash"}}), "");
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "trash"}}), "");
  ASSERT_EQ(rig.act({{"t", "trash"}}), "");
  EXPECT_EQ(rig.toast_text(), "Already in the trash");

  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "inbox"}}), "");
  ASSERT_EQ(rig.act({{"t", "mute.thread"}}), "");
  EXPECT_EQ(rig.toast_text(), "Muted · Beta");
  EXPECT_EQ(rig.sync.rows("SELECT thread_id FROM muted_threads").size(), 1u);
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_TRUE(rig.sync.rows("SELECT thread_id FROM muted_threads").empty());
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "archive"}}), "");
  ASSERT_EQ(rig.act({{"t", "inbox"}}), "");
  EXPECT_EQ(rig.toast_text(), "Already in the inbox");
  EXPECT_EQ(settled_mirror(), "");
  (void)b;
}

// Stream placements: an archived thread moved to a stream comes back to the inbox in Gmail; a
// move inside the inbox has no op but its toast still takes it back; muting a sender files every
// inbox thread from it under "Cold" and Undo restores each one's own stream and reason.
TEST_F(ThreadActionsTest, MovesAndMutesPlaceThreadsAndUndoRestoresEachOne) {
  auto archived = deliver("old@example.org", "Old plans", {"CATEGORY_UPDATES"});
  auto first = deliver("promo@example.org", "Sale one");
  auto second = deliver("promo@example.org", "Sale two");
  auto other = deliver("friend@example.org", "Dinner");
  rig.start();
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "Manually"}}}}), "");
  const auto now = rig.sync.driver.clock.now_ms();
  rig.sync.execute(
      {{"UPDATE threads SET stream = 1, ai_reason = 'a newsletter' WHERE id = $1", {thread_of(first)}},
       {"UPDATE threads SET stream = 2, ai_reason = 'a deal' WHERE id = $1", {thread_of(second)}},
       {"UPDATE threads SET stream = 0, ai_reason = 'a friend' WHERE id = $1", {thread_of(other)}},
       {"INSERT INTO ai (thread_id, kind, json, ts) VALUES ($1, 'triage', '{}', $2)", {thread_of(archived), now}}});

  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(archived)}}), "");
  ASSERT_EQ(rig.act({{"t", "move.open"}}), "");
  ASSERT_EQ(rig.act({{"t", "move.pick"}, {"index", 3}}), "");
  EXPECT_EQ(rig.slice("overlays")["movePicker"], false);
  const auto moved_toast = rig.toast_text();
  EXPECT_TRUE(moved_toast.starts_with("Moved to ") && moved_toast.ends_with(" · back in the inbox")) << moved_toast;
  auto placed =
      rig.sync.rows("SELECT stream, ai_reason, stream_locked FROM threads WHERE id = $1", {thread_of(archived)});
  EXPECT_EQ(placed[0].integer("stream"), 3);
  EXPECT_EQ(placed[0].text("ai_reason"), "moved by you");
  EXPECT_EQ(placed[0].integer("stream_locked"), 1);
  EXPECT_TRUE(rig.sync.rows("SELECT * FROM ai WHERE kind = 'triage'").empty());
  drain();
  EXPECT_EQ(gmail_labels(archived), (Labels{"CATEGORY_UPDATES", "INBOX"}));
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(settled_mirror(), "");
  EXPECT_EQ(gmail_labels(archived), Labels{"CATEGORY_UPDATES"});
  EXPECT_EQ(rig.sync.rows("SELECT * FROM ai WHERE kind = 'triage'").size(), 1u) << "the verdict is back";
  EXPECT_TRUE(rig.sync.rows("SELECT stream_locked FROM threads WHERE id = $1", {thread_of(archived)})[0].is_null(
      "stream_locked"));

  // Inside the inbox: no op, still an Undo.
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(other)}}), "");
  ASSERT_EQ(rig.act({{"t", "move.pick"}, {"index", 4}}), "");
  EXPECT_TRUE(rig.toast_text().starts_with("Moved to ")) << rig.toast_text();
  EXPECT_EQ(rig.sync.rows("SELECT stream FROM threads WHERE id = $1", {thread_of(other)})[0].integer("stream"), 4);
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(rig.sync.rows("SELECT stream FROM threads WHERE id = $1", {thread_of(other)})[0].integer("stream"), 0);

  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(second)}}), "");
  ASSERT_EQ(rig.act({{"t", "mute"}}), "");
  EXPECT_EQ(rig.toast_text(), "Muted promo@example.org");
  auto muted =
      rig.sync.rows("SELECT id, stream, ai_reason FROM threads WHERE from_addr = 'promo@example.org' ORDER BY id");
  ASSERT_EQ(muted.size(), 2u);
  for (const auto& row : muted) EXPECT_EQ(row.text("ai_reason"), "muted sender");
  EXPECT_EQ(rig.sync.rows("SELECT addr FROM muted").size(), 1u);
  drain();
  EXPECT_EQ(gmail_labels(second), Labels{"UNREAD"}) << "the open thread is archived";
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(
      rig.sync.rows("SELECT stream, ai_reason FROM threads WHERE id = $1", {thread_of(first)})[0].text("ai_reason"),
      "a newsletter");
  auto back = rig.sync.rows("SELECT stream, ai_reason FROM threads WHERE id = $1", {thread_of(second)});
  EXPECT_EQ(back[0].integer("stream"), 2);
  EXPECT_EQ(back[0].text("ai_reason"), "a deal");
  EXPECT_TRUE(rig.sync.rows("SELECT addr FROM muted").empty());
  EXPECT_EQ(settled_mirror(), "");
  EXPECT_EQ(gmail_labels(second), (Labels{"INBOX", "UNREAD"}));
}

std::string unsubscribe_headers(const std::string& list, const std::string& post = {}) {
  std::string headers = "List-Unsubscribe: " + list + "\r\n";
  if (!post.empty()) headers += "List-Unsubscribe-Post: " + post + "\r\n";
  return headers;
}

std::string html_mail(const std::string& from, const std::string& subject, const std::string& html,
                      const std::string& headers = {}) {
  return "From: " + from + "\r\nTo: alex.rivera@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" + headers +
         "Content-Type: text/html; charset=UTF-8\r\n\r\n" + html + "\r\n";
}

// A name that resolves into the user's own network is refused before any request; the order goes
// on with the mail method, a link in the body, or nothing.
TEST_F(ThreadActionsTest, UnsubscribeNeverPostsToAPrivateAddressAndFallsBackInOrder) {
  const std::string one_click = "List-Unsubscribe=One-Click";
  dns["news.example.com"] = {"127.0.0.1"};
  dns["mail.example.net"] = {"93.184.216.34", "10.0.0.1"};
  dns["public.example.org"] = {"93.184.216.34"};
  struct Case {
    std::string name;
    std::string raw;
    std::string confirm_action;  // empty: no dialog
    std::string toast;
    std::string opened;
  };
  const std::string body_link = "<p>Bye? <a href=\"https://letters.example.org/out?u=1\">Unsubscribe</a></p>";
  const std::string long_url = "https://public.example.org/" + std::string(100'000, 'a');
  const std::vector<Case> cases = {
      {"loopback by dns, mail next",
       html_mail(
           "news@example.com", "News", "<p>hi</p>",
           unsubscribe_headers("<https://news.example.com/u>, <mailto:leave@example.com?subject=stop>", one_click)),
       "Send it", "", ""},
      {"private among the answers, body link next",
       html_mail("mail@example.net", "Mail", body_link, unsubscribe_headers("<https://mail.example.net/u>", one_click)),
       "", "Opened their unsubscribe page", "https://letters.example.org/out?u=1"},
      {"written private address, nothing else",
       html_mail("x@example.org", "Private", "<p>no link</p>",
                 unsubscribe_headers("<https://192.168.1.10/u>", one_click)),
       "", "This sender offers no way to unsubscribe", ""},
      {"localhost and .local names",
       html_mail("y@example.org", "Local", "<p>no</p>",
                 unsubscribe_headers("<https://localhost/u>, <https://printer.local/u>", one_click)),
       "", "This sender offers no way to unsubscribe", ""},
      {"credentials, a port, 100 KB, an IDN host",
       html_mail(
           "z@example.org", "Odd", "<p>no</p>",
           unsubscribe_headers("<https://user:pass@public.example.org/u>, <https://public.example.org:8443/u>, <" +
                                   long_url + ">, <https://bücher.example/u>",
                               one_click)),
       "", "This sender offers no way to unsubscribe", ""},
      {"ten recipients are no valid recipient",
       html_mail("w@example.org", "Many", "<p>no</p>",
                 unsubscribe_headers(
                     "<mailto:a@x.org,b@x.org,c@x.org,d@x.org,e@x.org,f@x.org,g@x.org,h@x.org,i@x.org,j@x.org>")),
       "", "This sender offers no way to unsubscribe", ""},
      {"public one-click",
       html_mail("p@example.org", "Public", "<p>x</p>",
                 unsubscribe_headers("<https://public.example.org/u>", one_click)),
       "Unsubscribe", "", ""},
  };
  std::vector<std::string> ids;
  for (const auto& test : cases) ids.push_back(deliver_raw(test.raw));
  rig.start();
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& test = cases[index];
    SCOPED_TRACE(test.name);
    opened.clear();
    ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(ids[index])}}), "");
    ASSERT_EQ(rig.act({{"t", "unsubscribe"}}), "");
    auto confirm = rig.slice("dialogs")["confirm"];
    if (test.confirm_action.empty()) {
      EXPECT_TRUE(confirm.is_null()) << confirm.dump();
      EXPECT_EQ(rig.toast_text(), test.toast);
    } else {
      ASSERT_FALSE(confirm.is_null());
      EXPECT_EQ(confirm["action"], test.confirm_action);
      ASSERT_EQ(rig.act({{"t", "confirm.close"}}), "");
    }
    EXPECT_EQ(opened.empty() ? std::string() : opened.front(), test.opened);
  }
  EXPECT_TRUE(http.sent.empty()) << "nothing was posted anywhere";
  EXPECT_EQ(std::count(resolved.begin(), resolved.end(), "news.example.com"), 1);
}

TEST_F(ThreadActionsTest, OneClickPostsToTheCheckedAddressAndARedirectIsAFailureNotFollowed) {
  dns["public.example.org"] = {"93.184.216.34"};
  const auto headers = unsubscribe_headers("<https://public.example.org/u?id=7>", "List-Unsubscribe = One-Click");
  auto first = deliver_raw(html_mail("Letters <letters@example.org>", "Issue 1", "<p>1</p>", headers));
  auto second = deliver_raw(html_mail("Letters <letters@example.org>", "Issue 2", "<p>2</p>", headers));
  auto mailing = deliver_raw(
      html_mail("Club <club@example.org>", "Club news", "<p>c</p>",
                unsubscribe_headers("<mailto:leave@club.example.org?subject=Remove%0D%0ABcc:%20x@evil.example>")));
  rig.start();
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(first)}}), "");
  ASSERT_EQ(rig.act({{"t", "unsubscribe"}}), "");
  auto confirm = rig.slice("dialogs")["confirm"];
  EXPECT_EQ(confirm["title"], "Unsubscribe from Letters?");
  EXPECT_EQ(confirm["detail"], "One click, straight to their server — no page to visit.\npublic.example.org");
  http.status = 302;
  ASSERT_EQ(rig.act({{"t", "confirm.go"}}), "");
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(http.sent[0].url, "https://public.example.org/u?id=7");
  EXPECT_EQ(http.addresses[0], "93.184.216.34") << "the address that was checked, no second lookup";
  EXPECT_EQ(http.sent[0].body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(rig.toast_text(), "Couldn't unsubscribe: their server tried to redirect the request somewhere else");
  EXPECT_TRUE(rig.slice("thread")["unsubscribed"].is_null());

  http.status = 500;
  ASSERT_EQ(rig.act({{"t", "unsubscribe"}}), "");
  ASSERT_EQ(rig.act({{"t", "confirm.go"}}), "");
  EXPECT_EQ(rig.toast_text(), "Couldn't unsubscribe: the sender's server said 500");

  http.status = 204;
  ASSERT_EQ(rig.act({{"t", "unsubscribe"}}), "");
  ASSERT_EQ(rig.act({{"t", "confirm.go"}}), "");
  EXPECT_EQ(rig.toast_text(), "Unsubscribed from Letters");
  EXPECT_EQ(http.sent.size(), 3u) << "one request per confirmation, none for the redirect";
  auto note = rig.slice("thread")["unsubscribed"];
  EXPECT_EQ(note["addr"], "letters@example.org");
  EXPECT_EQ(note["rest"], 2);
  ASSERT_EQ(rig.act({{"t", "unsubscribe.archiveRest"}}), "");
  EXPECT_EQ(rig.toast_text(), "Archived · 2 threads");
  drain();
  EXPECT_EQ(gmail_labels(second), Labels{"UNREAD"});
  ASSERT_EQ(rig.act({{"t", "unsubscribe.archiveRest"}}), "");
  EXPECT_EQ(rig.toast_text(), "Nothing left from that sender");

  // The mail method: one recipient, the subject on one line, an empty body, through the outbox.
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(mailing)}}), "");
  ASSERT_EQ(rig.act({{"t", "unsubscribe"}}), "");
  confirm = rig.slice("dialogs")["confirm"];
  EXPECT_EQ(confirm["detail"], "Sends \"Remove Bcc: x@evil.example\" from your account to leave@club.example.org.");
  ASSERT_EQ(rig.act({{"t", "confirm.go"}}), "");
  EXPECT_EQ(rig.toast_text(), "Unsubscribe request sent to leave@club.example.org");
  drain();
  EXPECT_EQ(rig.sync.count("POST", "/gmail/v1/users/me/messages/send"), 1u);
  ASSERT_EQ(rig.act({{"t", "sync"}}), "");
  auto sent = rig.sync.rows("SELECT to_addrs, subject, body_text FROM messages WHERE instr(labels, '\"SENT\"') > 0");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text("subject"), "Remove Bcc: x@evil.example") << "one line, no header of its own";
  EXPECT_NE(sent[0].text("to_addrs").find("leave@club.example.org"), std::string::npos);
  EXPECT_EQ(sent[0].text("to_addrs").find("evil"), std::string::npos);
}

TEST_F(ThreadActionsTest, DownloadsSaveOpenAndSaveAsThroughTheHost) {
  const std::string raw =
      "From: sam@example.org\r\nTo: alex.rivera@example.com\r\nSubject: Report\r\n"
      "Date: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee attached\r\n"
      "--b1\r\nContent-Type: application/pdf; name=\"../q3/report.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"../q3/report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0xLjQKJcfs\r\n--b1--\r\n";
  auto message = deliver_raw(raw);
  rig.start();
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", thread_of(message)}}), "");
  auto attachments = rig.slice("thread")["messages"][0]["attachments"];
  ASSERT_EQ(attachments.size(), 1u);
  const std::string part = attachments[0]["part_id"];
  const std::string name = attachments[0]["filename"];

  ASSERT_EQ(rig.act({{"t", "attachment.save"}, {"messageId", message}, {"partId", part}, {"saveAs", false}}), "");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, name) << "the name reaches the host's safe naming as written";
  EXPECT_FALSE(saved[0].dest.has_value());
  EXPECT_EQ(saved[0].mime, "application/pdf");
  EXPECT_FALSE(saved[0].data_b64.empty());
  EXPECT_EQ(rig.toast_text(), "Saved to Downloads/" + name);

  ASSERT_EQ(rig.act({{"t", "attachment.open"}, {"messageId", message}, {"partId", part}}), "");
  EXPECT_EQ(saved.back().dest, "temp");
  EXPECT_EQ(opened.back(), "/home/alex/Downloads/" + name);
  EXPECT_EQ(rig.toast_text(), "Opened " + name);

  const auto before = saved.size();
  ASSERT_EQ(rig.act({{"t", "attachment.save"}, {"messageId", message}, {"partId", part}, {"saveAs", true}}), "");
  EXPECT_EQ(asked.back(), name);
  EXPECT_EQ(saved.size(), before) << "cancelling the dialog stops";
  save_as_answer = "/tmp/elsewhere/q3.pdf";
  ASSERT_EQ(rig.act({{"t", "attachment.save"}, {"messageId", message}, {"partId", part}, {"saveAs", true}}), "");
  EXPECT_EQ(saved.back().dest, "/tmp/elsewhere/q3.pdf");

  EXPECT_EQ(rig.act({{"t", "attachment.open"}, {"messageId", message}, {"partId", "nope"}}),
            "invalid arguments for action attachment.open: there is no such attachment");
}

}  // namespace
}  // namespace veltrin::app
