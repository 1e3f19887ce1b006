// The controller driven as the page drives it: action records in, published slices out, against
// the Google fake over loopback, a real store in a temporary folder and the real outbox.
#include "core/app/controller.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/app/testing/controller_rig.h"
#include "core/store/sqlite_connection.h"

namespace veltrin::app {
namespace {

using nlohmann::json;
using testing::ControllerRig;

// Linear search over published row ids; the snooze and undo cases use it to ask whether a thread
// is listed at all, whatever its position.
bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// gtest builds a fresh fixture for each case, so every case gets its own ControllerRig, and with
// it its own store, outbox and Google fake; nothing carries over between cases.
class ControllerTest : public ::testing::Test {
 protected:
  // Delivers a message and moves time on a minute, so every message has its own time.
  std::string deliver(const std::string& from, const std::string& subject, const std::string& headers = {},
                      std::vector<std::string> labels = {"INBOX", "UNREAD"}) {
    auto id = rig.deliver(from, subject, headers, std::move(labels));
    // Moving the fake's clock a minute after each delivery gives every message a distinct time.
    // Two deliveries land one minute apart, so the later one sorts first in a newest-first list.
    rig.sync.advance(60'000);
    return id;
  }
  std::string thread_of(const std::string& message_id) { return rig.sync.thread_of(message_id); }
  // Searches the rows as the page last received them, not the controller's own state, and answers
  // null json when the thread is not among them.
  json row_of(const std::string& thread_id) {
    for (const auto& row : rig.rows()) {
      if (row["id"] == thread_id) return row;
    }
    return nullptr;
  }
  // The driver's clock is the one `deliver` advances, so timestamps written by hand in SQL line up
  // with the times the controller and the fake use.
  std::int64_t now() { return rig.sync.driver.clock.now_ms(); }

  ControllerRig rig;
};

TEST_F(ControllerTest, StartUpGoesLiveAndPublishesTheRowsNewestFirstWithTheirCounts) {
  auto first = deliver("sam@example.org", "First");
  auto second = deliver("kim@example.org", "Second");
  rig.start();

  auto boot = rig.slice("boot");
  EXPECT_EQ(boot["booted"], true);
  EXPECT_EQ(boot["signedIn"], true);
  // `second` was delivered a minute after `first`, so its thread leads the list.
  EXPECT_EQ(rig.row_ids(), (std::vector<std::string>{thread_of(second), thread_of(first)}));
  auto row = row_of(thread_of(second));
  EXPECT_EQ(row["from_addr"], "kim@example.org");
  EXPECT_EQ(row.value("unread", false), true);
  EXPECT_EQ(rig.slice("counts")["unsorted"], 2) << "two inbox threads have no stream yet";
  EXPECT_EQ(rig.slice("counts")["unread"], 2);
  EXPECT_EQ(rig.slice("status")["statusLine"], "") << "the first history sync has ended";
  EXPECT_EQ(rig.slice("identity")["initials"], "A");
  // At least one pass rather than exactly one, because a call that arrives while the cycle runs
  // makes it run once more.
  EXPECT_GE(rig.controller->assistant_passes(), 1) << "going live ends with the assistant cycle";
  auto supported = rig.slice("actions")["supported"];
  EXPECT_NE(std::find(supported.begin(), supported.end(), "archive"), supported.end());
  // `summarize` is absent from the published ids, which is why the palette and direct-action cases
  // below see it refused.
  EXPECT_EQ(std::find(supported.begin(), supported.end(), "summarize"), supported.end());

  // Several changes in one turn go out as one event, each changed slice once.
  const auto before = rig.events.size();
  // `act` answers an empty string on success and the error text otherwise, as the refused-record
  // cases below show.
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "sent"}}), "");
  // Both the nav and list changes made in this one turn arrive in a single event.
  ASSERT_EQ(rig.events.size(), before + 1);
  EXPECT_TRUE(rig.events.back()["slices"].contains("nav"));
  EXPECT_TRUE(rig.events.back()["slices"].contains("list"));
  // Delivered mail carries only INBOX and UNREAD, so the sent folder lists nothing.
  EXPECT_EQ(rig.rows().size(), 0u);
}

TEST_F(ControllerTest, StartUpWithoutASignInShowsTheFirstRunScreenWithTheKeychainNote) {
  // Makes the sign-in lookup fail, so start-up must still finish booting and show the failure text
  // on the first-run screen.
  rig.keychain_error = "the keychain is locked";
  // Called before `start`, as the controller requires before anything may read the store.
  rig.controller->expect_binding();
  rig.sync.run(rig.controller->start());
  rig.settle();
  auto boot = rig.slice("boot");
  EXPECT_EQ(boot["booted"], true);
  EXPECT_EQ(boot["signedIn"], false);
  EXPECT_EQ(boot["firstRunNote"], "Could not read your sign-in from the Keychain: the keychain is locked");
  // No Gmail request of any kind reached the fake.
  EXPECT_EQ(rig.sync.count("GET", "*"), 0u) << "nothing goes live without a sign-in";
}

TEST_F(ControllerTest, ConnectShowsAFailedSignInUnderTheCardThenGoesLiveOnceItSucceeds) {
  rig.signed_in = false;
  int calls = 0;
  std::optional<std::string> refusal = "Google returned access_denied";
  // The injected sign-in counts its calls and fails while `refusal` is set. On success it flips
  // `rig.signed_in`, so the next sign-in lookup finds one, and it answers the test address.
  rig.controller->set_google_connect([&]() -> Task<Result<std::string>> {
    ++calls;
    if (refusal) co_return Error(*refusal);
    rig.signed_in = true;
    co_return std::string(testing::kMyAddress);
  });
  rig.controller->expect_binding();
  rig.sync.run(rig.controller->start());
  rig.settle();

  ASSERT_EQ(rig.act({{"t", "connect"}}), "");
  rig.settle();
  auto boot = rig.slice("boot");
  EXPECT_EQ(boot["signedIn"], false);
  EXPECT_EQ(boot["connecting"], false);
  // The refusal text is shown unchanged under the card, and `connecting` has already gone back to
  // false.
  EXPECT_EQ(boot["connectError"], "Google returned access_denied");
  EXPECT_EQ(rig.sync.count("GET", "*"), 0u) << "a failed sign-in does not go live";

  // With the refusal cleared, the next connect succeeds.
  refusal.reset();
  ASSERT_EQ(rig.act({{"t", "connect"}}), "");
  rig.settle();
  boot = rig.slice("boot");
  EXPECT_EQ(boot["signedIn"], true);
  EXPECT_EQ(boot["connecting"], false);
  EXPECT_EQ(boot["connectError"], "");
  EXPECT_GT(rig.sync.count("GET", "*"), 0u) << "going live syncs the mailbox";

  // Signed in, connecting again runs no second sign-in.
  ASSERT_EQ(rig.act({{"t", "connect"}}), "");
  rig.settle();
  // The third connect is still answered with success, but it never reaches the injected sign-in,
  // so the call count stays at two.
  EXPECT_EQ(calls, 2);
}

TEST_F(ControllerTest, CursorAndSelectionGoOutInTheirOwnSliceWithoutTheRows) {
  // Thirty rows are enough for the cursor and selection cases to have room at both ends.
  for (int index = 0; index < 30; ++index) deliver("sam@example.org", "Row " + std::to_string(index));
  rig.start();
  ASSERT_EQ(rig.rows().size(), 30u);
  // Captured here and compared after the loop, to prove that none of these moves touched the list
  // slice.
  const auto list_version = rig.controller->book().version(Slice::kList);
  struct Case {
    json record;
    int cursor;
    std::size_t selected;
  };
  // Traced cases. `select.toggle` selects row 3 and moves the cursor to 4. `extend` by 1 then adds
  // rows 4 and 5, giving 3 selected with the cursor on 5. `cursor.end` jumps to 29 and keeps the
  // three. `select.clear` empties the selection, and `select.all` selects all 30.
  const std::vector<Case> cases = {
      {{{"t", "cursor"}, {"to", 3}}, 3, 0},
      {{{"t", "select.toggle"}}, 4, 1},
      {{{"t", "select.extend"}, {"by", 1}}, 5, 3},
      {{{"t", "cursor.end"}, {"to", "end"}}, 29, 3},
      {{{"t", "select.clear"}}, 29, 0},
      {{{"t", "select.all"}}, 29, 30},
  };
  for (const auto& test : cases) {
    const auto before = rig.events.size();
    ASSERT_EQ(rig.act(test.record), "") << test.record.dump();
    ASSERT_EQ(rig.events.size(), before + 1) << test.record.dump();
    const auto& slices = rig.events.back()["slices"];
    EXPECT_FALSE(slices.contains("list")) << "the rows stay at home for " << test.record.dump();
    EXPECT_EQ(slices["listCursor"]["value"]["cursor"], test.cursor) << test.record.dump();
    EXPECT_EQ(slices["listCursor"]["value"]["selection"].size(), test.selected) << test.record.dump();
    // A size ceiling on the whole event: were the thirty rows included, the event would be far
    // larger.
    EXPECT_LT(rig.events.back().dump().size(), 2'000u) << test.record.dump();
  }
  EXPECT_EQ(rig.controller->book().version(Slice::kList), list_version);

  // On the thread screen the cursor carries the open thread; the rows still stay at home (marking
  // read would change a row, so it is left to the user here).
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "Manually"}}}}), "");
  ASSERT_EQ(rig.act({{"t", "select.clear"}}), "");
  ASSERT_EQ(rig.act({{"t", "open"}}), "");
  const auto opened_at = rig.events.size();
  // On the thread screen, moving the cursor to row 10 opens that row's thread, which the `openRow`
  // check below confirms.
  ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 10}}), "");
  rig.settle();
  EXPECT_EQ(rig.slice("thread")["openRow"]["id"], rig.row_ids()[10]);
  for (auto index = opened_at; index < rig.events.size(); ++index) {
    EXPECT_FALSE(rig.events[index]["slices"].contains("list")) << rig.events[index].dump().substr(0, 200);
  }
  // The list cursor follows the open thread to row 10.
  EXPECT_EQ(rig.slice("listCursor")["cursor"], 10);
}

TEST_F(ControllerTest, AListLoadOvertakenWhileItWaitsNeverPublishes) {
  auto snoozed_message = deliver("sam@example.org", "Later");
  rig.start();
  // 300 more inbox threads, so that a load of two pages differs from a load of one.
  std::vector<store::Statement> fillers;
  // 300 filler threads, each at least 1 000 000 ms older than now, so they sort below the real
  // thread. With 301 rows in all, one page shows 200 and two pages show all 301.
  for (int index = 0; index < 300; ++index) {
    fillers.push_back(
        {"INSERT INTO threads (id, last_ts, subject, labels, msg_count) VALUES ($1, $2, 'Filler', "
         "'[\"INBOX\"]', 1)",
         {"filler-" + std::to_string(index), now() - 1'000'000 - index}});
  }
  rig.sync.execute(fillers);
  ASSERT_TRUE(rig.sync.run(rig.controller->loadList()).ok());
  ASSERT_EQ(rig.act({{"t", "list.more"}}), "");
  ASSERT_EQ(rig.rows().size(), 301u) << "two pages";
  // A due snooze makes a load's first step a write, and another connection holds the write lock.
  rig.sync.execute({{"INSERT INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, $2, 'Later today', $3)",
                     {thread_of(snoozed_message), now() - 1, now() - 60'000}}});
  auto other = store::Connection::open(rig.sync.folder.path() / "veltrin.db");
  ASSERT_TRUE(other.ok()) << other.error().message();
  ASSERT_TRUE(other.value()->query("BEGIN IMMEDIATE", {}).ok());

  auto& context = rig.sync.driver.context;
  auto& clock = rig.sync.driver.clock;
  // Shared flags let each detached coroutine report that its task ended, whatever its result.
  auto first_done = std::make_shared<bool>(false);
  auto second_done = std::make_shared<bool>(false);
  // Awaits the task and throws its result away; only the moment it ends matters here.
  auto run = [](Task<Result<void>> task, std::shared_ptr<bool> done) -> Task<void> {
    auto ended = co_await std::move(task);
    (void)ended;
    *done = true;
  };
  // The two-page load waits on the lock (its second pause is 200 ms)...
  boost::asio::co_spawn(context, run(rig.controller->loadList(), first_done), boost::asio::detached);
  context.poll();
  // 100 ms is not enough for the blocked two-page load to finish, so it is still waiting.
  clock.advance(100);
  context.poll();
  ASSERT_FALSE(*first_done);
  // ...when the user goes to the inbox again: one page, its load waiting 100 ms.
  boost::asio::co_spawn(context,
                        run(rig.controller->dispatch({{"t", "goto.folder"}, {"folder", "inbox"}}), second_done),
                        boost::asio::detached);
  context.poll();
  ASSERT_FALSE(*second_done);
  // Committing releases the write lock, so the next retry of either load can proceed.
  ASSERT_TRUE(other.value()->query("COMMIT", {}).ok());
  const auto before = rig.events.size();
  // After another 100 ms the newer load's wait ends; it finishes and publishes one page of 200
  // rows.
  clock.advance(100);
  rig.settle();
  ASSERT_TRUE(*second_done);
  EXPECT_EQ(rig.rows().size(), 200u);
  // A further 100 ms reaches the older load's 200 ms pause. It ends, but having been overtaken, it
  // drops its rows.
  clock.advance(100);
  rig.settle();
  ASSERT_TRUE(*first_done) << "the overtaken load has ended";
  EXPECT_EQ(rig.rows().size(), 200u) << "the overtaken two-page load did not publish";
  // Every list event after the commit carried 200 rows, so the two-page result never went out, not
  // even for a moment.
  for (auto index = before; index < rig.events.size(); ++index) {
    const auto& slices = rig.events[index]["slices"];
    if (slices.contains("list")) EXPECT_EQ(slices["list"]["value"]["rows"].size(), 200u);
  }
}

TEST_F(ControllerTest, RecentErrorsOpenTheCalmDialogAlsoWhenTheLogIsEmpty) {
  rig.start();
  // With the errors table emptied, the dialog must still open and say so calmly.
  rig.sync.execute({{"DELETE FROM errors", {}}});
  ASSERT_EQ(rig.act({{"t", "palette.run"}, {"id", "log"}}), "");
  auto dialog = rig.slice("dialogs")["errorDetail"];
  EXPECT_EQ(dialog["title"], "What has gone wrong recently");
  EXPECT_EQ(dialog["calm"], true);
  EXPECT_EQ(dialog["text"], "No errors recorded.");
  // Closing the dialog first lets the second `palette.run` open it afresh with the new rows.
  ASSERT_EQ(rig.act({{"t", "confirm.close"}}), "");

  // The second row carries a repeat count of 4 and a first time 90 000 ms before its last, which
  // the dialog shows as "×4 over 90s".
  rig.sync.execute({{"INSERT INTO errors (ts, scope, message) VALUES ($1, 'inline', 'image/png m1: gone')", {now()}},
                    {"INSERT INTO errors (ts, scope, message, n, first_ts) VALUES ($1, 'bulk', 'one line', 4, $2)",
                     {now(), now() - 90'000}}});
  ASSERT_EQ(rig.act({{"t", "palette.run"}, {"id", "log"}}), "");
  const std::string text = rig.slice("dialogs")["errorDetail"]["text"];
  EXPECT_NE(text.find(" · bulk · ×4 over 90s\none line\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" · inline\nimage/png m1: gone"), std::string::npos) << text;
  EXPECT_EQ(rig.slice("dialogs")["errorDetail"]["title"], "What has gone wrong recently");
}

TEST_F(ControllerTest, ThePaletteOpensRunsACommandThroughItsOwnRecordAndClosesAndHelpToggles) {
  auto first = deliver("sam@example.org", "Alpha");
  auto second = deliver("kim@example.org", "Beta");
  rig.start();
  ASSERT_EQ(rig.row_ids(), (std::vector<std::string>{thread_of(second), thread_of(first)}));

  ASSERT_EQ(rig.act({{"t", "palette.toggle"}}), "");
  EXPECT_EQ(rig.slice("overlays")["palette"], true);
  // A palette command goes through the same action record as the key. Here it archives the cursor
  // row, the newest thread.
  ASSERT_EQ(rig.act({{"t", "palette.run"}, {"id", "archive"}}), "");
  EXPECT_EQ(rig.slice("overlays")["palette"], false) << "running a command closes the palette";
  EXPECT_EQ(rig.row_ids(), (std::vector<std::string>{thread_of(first)})) << "the cursor row was archived";

  // A command whose feature has not landed is refused, and the palette is closed all the same.
  ASSERT_EQ(rig.act({{"t", "palette.toggle"}}), "");
  // A command whose feature this build lacks is refused, yet the palette still closes.
  EXPECT_EQ(rig.act({{"t", "palette.run"}, {"id", "summarize"}}), "summarize is not available yet");
  EXPECT_EQ(rig.slice("overlays")["palette"], false);
  ASSERT_EQ(rig.act({{"t", "palette.toggle"}}), "");
  ASSERT_EQ(rig.act({{"t", "palette.close"}}), "");
  EXPECT_EQ(rig.slice("overlays")["palette"], false);

  ASSERT_EQ(rig.act({{"t", "help.toggle"}}), "");
  EXPECT_EQ(rig.slice("overlays")["help"], true);
  ASSERT_EQ(rig.act({{"t", "help.toggle"}}), "");
  EXPECT_EQ(rig.slice("overlays")["help"], false);
  auto supported = rig.slice("actions")["supported"];
  // Each palette and help id is published as supported, so the page can offer it.
  for (const char* id : {"palette.toggle", "palette.close", "palette.run", "help.toggle"}) {
    EXPECT_NE(std::find(supported.begin(), supported.end(), id), supported.end()) << id;
  }
}

TEST_F(ControllerTest, BackFromAThreadKeepsTheListItCameFromWithTheCursorOnTheThread) {
  deliver("sam@example.org", "Alpha");
  deliver("kim@example.org", "Beta");
  deliver("lee@example.org", "Gamma");
  rig.start();
  // Puts the cursor on the middle row so the open and back that follow have rows on both sides.
  ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 1}}), "");
  const std::string second = rig.row_ids()[1];
  ASSERT_EQ(rig.act({{"t", "open"}}), "");
  ASSERT_EQ(rig.slice("thread")["openRow"]["id"], second);
  // Moving the cursor while a thread is open opens row 2's thread instead.
  ASSERT_EQ(rig.act({{"t", "cursor"}, {"to", 2}}), "") << "the cursor carries the open thread along";
  ASSERT_EQ(rig.act({{"t", "back"}}), "");
  EXPECT_EQ(rig.slice("nav")["screen"], "list");
  // Going back keeps the rows and leaves the cursor on the last thread shown, not on the one first
  // opened.
  EXPECT_EQ(rig.slice("listCursor")["cursor"], 2) << "the cursor stays on the thread that was open";
  EXPECT_EQ(rig.row_ids().size(), 3u);
}

TEST_F(ControllerTest, StoppingCancelsEveryTaskAndLeavesNothingScheduled) {
  deliver("sam@example.org", "Alpha");
  rig.start();
  // Work in flight: the snooze tick, a mark-read timer, the poll and the outbox ticks.
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "After 2s"}}}}), "");
  ASSERT_EQ(rig.act({{"t", "open"}}), "");
  ASSERT_GT(rig.controller->running_tasks(), 0u);
  // A pending due time on the clock shows that a timer is waiting.
  ASSERT_TRUE(rig.sync.driver.clock.next_due().has_value());

  // `stop` answers true: every task ended within the default limit of 10 000 ms.
  EXPECT_TRUE(rig.sync.run(rig.controller->stop()));
  rig.settle();
  EXPECT_EQ(rig.controller->running_tasks(), 0u);
  EXPECT_FALSE(rig.sync.driver.clock.next_due().has_value()) << "a pause is still waiting after the stop";
  // `poll` running nothing shows no handler is left queued on the context.
  EXPECT_EQ(rig.sync.driver.context.poll(), 0u) << "work is still queued after the stop";

  // Nothing new starts once stopped: a toast's timer is not set.
  rig.controller->toast("After the stop");
  EXPECT_EQ(rig.controller->running_tasks(), 0u);
  EXPECT_FALSE(rig.sync.driver.clock.next_due().has_value());
}

TEST_F(ControllerTest, BadActionRecordsAreRefusedAndLeaveTheStateAsItWas) {
  deliver("sam@example.org", "Only one");
  rig.start();
  // One snapshot taken before all the cases; each refused record must leave the published state
  // exactly equal to it.
  const auto snapshot = rig.controller->snapshot();
  struct Case {
    json record;
    std::string error;
  };
  // Refusals range from record shape to unknown ids, argument types and ranges (cursor outside the
  // rows, a stream index past 8, the folder id "Inbox" rejected where "inbox" is used elsewhere),
  // and to arguments that no longer fit the state: an unknown thread, and a message when no thread
  // is open.
  const std::vector<Case> cases = {
      {json::array(), "invalid action record: it must be an object"},
      {{{"to", 1}}, "invalid action record: t must be text"},
      {{{"t", 7}}, "invalid action record: t must be text"},
      {{{"t", "explode"}}, "unknown action explode"},
      {{{"t", "cursor"}}, "invalid arguments for action cursor: to is missing"},
      {{{"t", "cursor"}, {"to", "1"}}, "invalid arguments for action cursor: to must be an integer"},
      {{{"t", "cursor"}, {"to", -5}}, "invalid arguments for action cursor: to is outside the list"},
      {{{"t", "cursor"}, {"to", 1'000'000'000}}, "invalid arguments for action cursor: to is outside the list"},
      {{{"t", "stream"}, {"index", 9}},
       "invalid arguments for action stream: index must be a stream index from 0 to 8"},
      {{{"t", "goto.folder"}, {"folder", "Inbox"}},
       "invalid arguments for action goto.folder: folder must be a folder id"},
      {{{"t", "select.extend"}, {"by", 2}}, "invalid arguments for action select.extend: by must be 1 or -1"},
      {{{"t", "thread.open"}, {"threadId", "no-such-thread"}}, "That conversation is no longer here"},
      {{{"t", "settings.change"}, {"changes", {{"markRead", "Sometimes"}}}},
       "invalid arguments for action settings.change: markRead is not one of its allowed values"},
      {{{"t", "settings.change"}, {"changes", {{"noSuchKey", 1}}}},
       "invalid arguments for action settings.change: there is no setting noSuchKey"},
      {{{"t", "summarize"}}, "summarize is not available yet"},
      {{{"t", "palette.run"}, {"id", "explode"}},
       "invalid arguments for action palette.run: id is not a palette command"},
      {{{"t", "palette.run"}, {"id", "update"}}, "palette command update is not available yet"},
      {{{"t", "palette.run"}}, "invalid arguments for action palette.run: id is missing"},
      {{{"t", "message.toggle"}, {"messageId", "m1"}},
       "invalid arguments for action message.toggle: messageId is not a message of the open thread"},
  };
  // `act` answers the error text, compared verbatim against the expected message.
  for (const auto& test : cases) {
    EXPECT_EQ(rig.act(test.record), test.error) << test.record.dump();
    EXPECT_EQ(rig.controller->snapshot(), snapshot) << "state changed by " << test.record.dump();
  }
}

TEST_F(ControllerTest, AWokenSnoozeStandsFirstUntilOpened) {
  auto old_id = deliver("sam@example.org", "Old news");
  rig.start();
  const auto old_thread = thread_of(old_id);
  // Snoozed an hour ahead, so the thread leaves the inbox and counts in the snoozed folder.
  rig.sync.execute({{"INSERT INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, $2, 'Later today', $3)",
                     {old_thread, now() + 3'600'000, now()}}});
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "inbox"}}), "");
  EXPECT_FALSE(contains(rig.row_ids(), old_thread)) << "a snoozed thread is out of the inbox";
  EXPECT_EQ(rig.slice("counts")["folderCounts"]["snoozed"], 1);

  auto newer_id = deliver("kim@example.org", "Newer mail");
  ASSERT_EQ(rig.act({{"t", "sync"}}), "");
  // An hour later the snooze is due; the snooze tick wakes it and reloads.
  rig.advance(3'600'000);  // the snooze tick finds it due and reloads
  rig.sync.run(rig.controller->loadList());
  rig.settle();
  EXPECT_EQ(rig.toast_text(), "A snooze is up");
  ASSERT_EQ(rig.row_ids().size(), 2u);
  // The woken thread stands above the newer mail even though its message is older.
  EXPECT_EQ(rig.row_ids().front(), old_thread) << "woken, it stands above newer mail";
  // `woken` stays with the controller (the page only sees the order).
  EXPECT_EQ(rig.controller->state().rows.front().value.at("woken"), true);
  // The page sees only the order, never the `woken` flag itself.
  EXPECT_FALSE(rig.rows()[0].contains("woken"));

  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", old_thread}}), "");
  ASSERT_EQ(rig.act({{"t", "back"}}), "");
  ASSERT_EQ(rig.act({{"t", "goto.folder"}, {"folder", "inbox"}}), "");
  // Once opened, the thread loses its woken place, so after a reload the newer mail leads again.
  EXPECT_EQ(rig.row_ids().front(), thread_of(newer_id)) << "once opened it takes its place by time again";
}

TEST_F(ControllerTest, ACorrespondentsReplyWakesASnoozeEarlyAndTheUsersOwnDoesNot) {
  // A Message-ID header, so replies can point back at this message.
  auto original = deliver("sam@example.org", "Budget", "Message-ID: <budget-1@example.org>\r\n");
  rig.start();
  const auto thread = thread_of(original);
  // Snoozed for a week, so only a reply could bring it back during the case.
  rig.sync.execute({{"INSERT INTO snoozed (thread_id, until_ts, label, set_ts) VALUES ($1, $2, 'Next week', $3)",
                     {thread, now() + 7 * 86'400'000LL, now()}}});
  // Both headers name the original, so the sync puts the replies in its thread.
  const std::string reply_headers = "In-Reply-To: <budget-1@example.org>\r\nReferences: <budget-1@example.org>\r\n";
  // The user's own reply, labelled SENT only; it must not wake the snooze.
  deliver(testing::kMyAddress, "Budget", reply_headers, {"SENT"});
  ASSERT_EQ(rig.act({{"t", "sync"}}), "");
  // Checks that the newest message really joined the snoozed thread before judging the snooze.
  ASSERT_EQ(thread_of(rig.sync.rows("SELECT id FROM messages ORDER BY ts DESC LIMIT 1").front().text("id")), thread);
  EXPECT_FALSE(contains(rig.row_ids(), thread)) << "the user's own reply leaves it snoozed";
  EXPECT_EQ(rig.sync.rows("SELECT * FROM snoozed").size(), 1u);

  // The correspondent's answer comes with the default INBOX and UNREAD labels.
  deliver("sam@example.org", "Budget", reply_headers);
  ASSERT_EQ(rig.act({{"t", "sync"}}), "");
  EXPECT_EQ(rig.row_ids().front(), thread) << "the correspondent's answer wakes it";
  EXPECT_EQ(rig.toast_text(), "A snooze is up");
  // Waking removes the snooze row, not just the thread's hidden state.
  EXPECT_EQ(rig.sync.rows("SELECT * FROM snoozed").size(), 0u);
}

TEST_F(ControllerTest, UndoCancelsADelayedChangeInItsWindowAndIsTooLateAfterIt) {
  auto a_message = deliver("sam@example.org", "Alpha");
  auto b_message = deliver("kim@example.org", "Beta");
  rig.start();
  const auto a = thread_of(a_message);
  const auto b = thread_of(b_message);

  // A 10 000 ms delay: the change shows locally at once while its ops wait out the undo window.
  Controller::NamedChange change{"Archived · Alpha", {outbox::archiveStep(a)}, 10'000};
  ASSERT_TRUE(rig.sync.run(rig.controller->bulkChange(change)).ok());
  rig.settle();
  EXPECT_FALSE(contains(rig.row_ids(), a)) << "the change shows at once";
  EXPECT_EQ(rig.slice("toast")["toast"]["sent"], true);
  // The toast's `until` is the end of the undo window: now plus the 10 000 ms delay.
  EXPECT_EQ(rig.slice("toast")["toast"]["until"], now() + 10'000);
  // Five seconds in, the change is still inside its window.
  rig.advance(5'000);
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(rig.toast_text(), "Undone");
  EXPECT_TRUE(contains(rig.row_ids(), a));
  // The request counts on the fake are zero: the cancelled change never left the machine.
  EXPECT_EQ(rig.sync.count("POST", "/gmail/v1/users/me/threads/*/modify") +
                rig.sync.count("POST", "/gmail/v1/users/me/messages/*/modify") +
                rig.sync.count("POST", "/gmail/v1/users/me/messages/batchModify"),
            0u)
      << "nothing reached Gmail";

  Controller::NamedChange late{"Archived · Beta", {outbox::archiveStep(b)}, 10'000};
  ASSERT_TRUE(rig.sync.run(rig.controller->bulkChange(late)).ok());
  rig.settle();
  // Ten one-second steps carry the clock through the whole 10 000 ms window.
  for (int second = 0; second < 10; ++second) rig.advance(1'000);
  // Draining sends the archive, so no op is left pending.
  rig.sync.run(rig.outbox.drain());
  ASSERT_EQ(rig.sync.rows("SELECT id FROM ops WHERE state = 'pending'").size(), 0u) << "the archive has run";
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  // Once the ops have gone out, undo does not cancel them and reports it is too late; `b` stays
  // archived.
  EXPECT_EQ(rig.toast_text(), "Too late — it already went out");
  EXPECT_FALSE(contains(rig.row_ids(), b));
}

TEST_F(ControllerTest, UndoAfterTheOpsRanQueuesTheirInverseAndPutsThreadsBack) {
  auto a_message = deliver("sam@example.org", "Alpha");
  auto b_message = deliver("kim@example.org", "Beta");
  rig.start();
  const auto a = thread_of(a_message);
  const auto b = thread_of(b_message);
  ASSERT_EQ(rig.act({{"t", "select.all"}}), "");
  // Archiving with both rows selected acts on the selection, hence the two-thread toast.
  ASSERT_EQ(rig.act({{"t", "archive"}}), "");
  EXPECT_EQ(rig.toast_text(), "Archived · 2 threads");
  EXPECT_TRUE(rig.rows().empty());
  EXPECT_EQ(rig.slice("counts")["folderCounts"]["archive"], 2);
  // The drain sends both archives, so the undo below must queue inverse ops instead of cancelling.
  rig.sync.run(rig.outbox.drain());
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  EXPECT_EQ(rig.toast_text(), "Undone · 2 threads");
  EXPECT_EQ(rig.row_ids().size(), 2u);
  rig.sync.run(rig.outbox.drain());
  // The empty answer from `mirror()` is what this case expects once both threads are back in the
  // inbox on both sides.
  EXPECT_EQ(rig.sync.mirror(), "") << "Gmail has both back in the inbox, as the mirror does";
  EXPECT_EQ(rig.act({{"t", "undo"}}), "");
  // The one undo has been used; a second finds nothing to undo.
  EXPECT_EQ(rig.toast_text(), "Nothing to undo");
}

TEST_F(ControllerTest, APartlyFailedBulkChangeSaysSoAndOpensTheErrorDialog) {
  auto a_message = deliver("sam@example.org", "Alpha");
  auto b_message = deliver("kim@example.org", "Beta");
  rig.start();
  const auto a = thread_of(a_message);
  const auto b = thread_of(b_message);
  auto failing = outbox::archiveStep(b);
  // An extra local statement against a table that does not exist makes `b`'s step fail while `a`'s
  // step succeeds.
  failing.local.push_back({"UPDATE no_such_table SET x = 1", {}});
  // With no delay, both steps run at once.
  Controller::NamedChange change{"Archived · 2 threads", {outbox::archiveStep(a), failing}, 0};
  ASSERT_TRUE(rig.sync.run(rig.controller->bulkChange(change)).ok());
  rig.settle();
  EXPECT_EQ(rig.toast_text(), "Archived · 2 threads — partly; press Z to put it back");
  auto dialog = rig.slice("dialogs")["errorDetail"];
  ASSERT_FALSE(dialog.is_null());
  EXPECT_NE(dialog["text"].get<std::string>().find("no_such_table"), std::string::npos);
  // The error dialog offers a retry and its text names the failing table.
  EXPECT_EQ(dialog["action"], "Try again");
  EXPECT_EQ(rig.act({{"t", "confirm.close"}}), "");
  EXPECT_TRUE(rig.slice("dialogs")["errorDetail"].is_null());
  ASSERT_EQ(rig.act({{"t", "undo"}}), "");
  // Undo puts back what was done: `a` returns, and `b` never left, so both are listed.
  EXPECT_EQ(rig.row_ids().size(), 2u) << "Z puts back what was done";
}

TEST_F(ControllerTest, MarkReadManuallyAndAfterTwoSeconds) {
  auto a_message = deliver("sam@example.org", "Alpha");
  auto b_message = deliver("kim@example.org", "Beta");
  rig.start();
  const auto a = thread_of(a_message);
  const auto b = thread_of(b_message);
  // "Manually" keeps an opened thread unread however long it stays open.
  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "Manually"}}}}), "");
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", a}}), "");
  rig.advance(5'000);
  EXPECT_EQ(rig.slice("thread")["openRow"]["unread"], true);
  ASSERT_EQ(rig.act({{"t", "back"}}), "");

  ASSERT_EQ(rig.act({{"t", "settings.change"}, {"changes", {{"markRead", "After 2s"}}}}), "");
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", a}}), "");
  rig.advance(1'000);
  ASSERT_EQ(rig.act({{"t", "back"}}), "");
  // The thread was left one second after opening, so the two-second timer lapsed and the row stays
  // unread.
  rig.advance(2'000);
  EXPECT_EQ(row_of(a).value("unread", false), true) << "left within two seconds: still unread";

  // A timer set for one thread lapses when another is opened before it fires.
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", a}}), "");
  rig.advance(1'500);
  // Opening `b` 1.5 s after `a` makes `a`'s timer lapse.
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", b}}), "");
  rig.advance(1'000);
  EXPECT_EQ(row_of(a).value("unread", false), true);
  // `b` has now been open 2.5 s, past the two-second mark, so it is marked read.
  rig.advance(1'500);
  // Reloads the list so the published rows show `b`'s new read state.
  rig.sync.run(rig.controller->loadList());
  rig.settle();
  // A list row leaves out a field at its default: a read row carries no `unread`.
  EXPECT_EQ(row_of(b).value("unread", false), false) << "stayed open two seconds: read";
  EXPECT_FALSE(row_of(b).contains("unread"));
  // Only `a` is still unread.
  EXPECT_EQ(rig.slice("counts")["unread"], 1);
}

TEST_F(ControllerTest, TheFailureCallbackPutsAFailedReplyBackIntoTheBox) {
  auto a_message = deliver("sam@example.org", "Alpha");
  rig.start();
  const auto a = thread_of(a_message);
  ASSERT_EQ(rig.act({{"t", "thread.open"}, {"threadId", a}}), "");
  // The fake answers the send POST with 400 invalidArgument.
  fake_google::FaultRule refuse;
  refuse.method = "POST";
  refuse.path_pattern = "/gmail/v1/users/me/messages/send";
  refuse.status = 400;
  refuse.reason = "invalidArgument";
  rig.sync.server.fake.add_fault(refuse);
  // A placeholder message with id `local:1`, standing in the thread for the reply on its way.
  rig.sync.execute(
      {{"INSERT INTO messages (id, thread_id, ts, from_addr, labels) VALUES ('local:1', $1, $2, $3, "
        "'[\"SENT\"]')",
        {a, now(), std::string(testing::kMyAddress)}}});
  outbox::SendOp send;
  send.thread_id = a;
  send.local_id = "local:1";
  send.message.to = "sam@example.org";
  send.message.subject = "Re: Alpha";
  send.message.body = "My answer";
  // The send op names the placeholder through `local_id`.
  ASSERT_TRUE(rig.sync.run(rig.outbox.enqueue(outbox::Op{send})).ok());
  // The drain runs the send, the fake refuses it, and the outbox reports the failure to the
  // controller.
  rig.sync.run(rig.outbox.drain());
  rig.settle();
  rig.settle();
  EXPECT_EQ(rig.toast_text(), "That reply did not go — it is back in the box");
  EXPECT_EQ(rig.slice("thread")["reply"]["draft_body"], "My answer");
  // The body comes back in the open thread's reply box and is also stored as the thread's draft.
  EXPECT_EQ(rig.sync.rows("SELECT draft_body FROM threads WHERE id = $1", {a}).front().text("draft_body"), "My answer");
  // The failed reply's placeholder message is deleted.
  EXPECT_TRUE(rig.sync.rows("SELECT id FROM messages WHERE id = 'local:1'").empty()) << "the placeholder is gone";
  // Exactly one error is logged under the `outbox:send` scope.
  EXPECT_EQ(rig.sync.logged("outbox:send").size(), 1u);
}

}  // namespace
}  // namespace veltrin::app
