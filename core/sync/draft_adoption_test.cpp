// Adopting reply drafts written elsewhere, against the Google fake over loopback with a real store.
#include "core/sync/draft_adoption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/settings.h"
#include "core/sync/testing/gmail_store_rig.h"
#include "tools/fake-google/mime_resource.h"
#include "tools/fake-google/testing/in_process.h"

namespace veltrin::sync {
namespace {

using fake_google::testing::mail;

constexpr const char* kMe = "alex.rivera@example.com";
constexpr const char* kDraftList = "/gmail/v1/users/me/drafts";

struct CreatedDraft {
  std::string draft_id;
  std::string message_id;
  std::string thread_id;
};

struct DraftRig : testing::GmailStoreRig {
  DraftRig() {
    auto stored = run(store.kvSet("my_address", kMe));
    if (!stored.ok()) throw std::runtime_error(stored.error().message());
  }

  // An incoming message that starts a conversation; answers its Gmail id.
  std::string incoming(const std::string& subject, const std::string& message_id) {
    auto id = server.fake.deliver(mail("Dana Fox <dana@example.org>", subject, "Shall we meet on Friday?",
                                       "Message-ID: <" + message_id + ">\r\n"));
    if (!id.ok()) throw std::runtime_error(id.error().message());
    return id.value();
  }

  // A draft written in Gmail on the web, as a reply in `thread_id` (or a new message when empty).
  // Gmail keeps a reply in the requested thread only when the subjects agree.
  CreatedDraft gmail_draft(const std::string& body, const std::string& thread_id = {},
                           const std::string& in_reply_to = {}, const std::string& subject = "Plans") {
    std::string headers = in_reply_to.empty() ? std::string() : "In-Reply-To: <" + in_reply_to + ">\r\n";
    auto raw = mail(std::string("Alex Rivera <") + kMe + ">", "Re: " + subject, body, headers, "dana@example.org");
    // Gmail takes the message text in base64url.
    auto created = run(gmail.create_draft(fake_google::base64url_encode(raw), thread_id));
    if (!created.ok()) throw std::runtime_error(created.error().message());
    const auto& answer = created.value();
    CreatedDraft draft{answer["id"].get<std::string>(), answer["message"]["id"].get<std::string>(),
                       answer["message"]["threadId"].get<std::string>()};
    if (!thread_id.empty() && draft.thread_id != thread_id) throw std::runtime_error("the reply left its thread");
    return draft;
  }

  std::optional<store::Row> thread(const std::string& thread_id) {
    return row("SELECT draft_id, draft_body, draft_auto, draft_stale FROM threads WHERE id = $1", {thread_id});
  }
};

store::Prefs prefs_with_signature(const std::string& kind) {
  auto prefs = store::default_prefs();
  prefs["signature"] = kind;
  return prefs;
}

TEST(DraftAdoptionTest, AReplyDraftFromGmailIsAdoptedWithoutQuoteOrSignatureUnlessTheThreadHasItsOwn) {
  DraftRig rig;
  auto first = rig.incoming("Plans", "plans-1@example.org");
  auto thread_id = rig.fetched(first).thread_id;
  auto draft = rig.gmail_draft(
      "Sounds good, see you then.\r\n\r\n\xE2\x80\x94 Alex Rivera\r\n\r\nOn Mon, 7 Dec 2026 at 10:00, Dana Fox "
      "<dana@example.org> wrote:\r\n> Shall we meet on Friday?",
      thread_id, "plans-1@example.org");
  ASSERT_EQ(draft.thread_id, thread_id);

  // A second conversation where the user has already started a reply here.
  auto other = rig.incoming("Budget", "budget-1@example.org");
  auto other_thread = rig.fetched(other).thread_id;
  auto other_draft = rig.gmail_draft("Numbers attached.", other_thread, "budget-1@example.org", "Budget");

  std::vector<google::DecodedMessage> fetched = {rig.fetched(first), rig.fetched(draft.message_id), rig.fetched(other),
                                                 rig.fetched(other_draft.message_id)};
  rig.store_messages(fetched);
  ASSERT_TRUE(
      rig.run(rig.store.run("UPDATE threads SET draft_body = 'My own reply' WHERE id = $1", {other_thread})).ok());

  DraftAdoption adoption(rig.store, rig.driver.clock, rig.gmail, [] { return prefs_with_signature("Short"); });
  auto adopted = rig.run(adoption.adoptDrafts(fetched));
  ASSERT_TRUE(adopted.ok()) << adopted.error().message();
  EXPECT_EQ(adopted.value(), 1);

  auto row = rig.thread(thread_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("draft_id"), draft.draft_id);
  EXPECT_EQ(row->text("draft_body"), "Sounds good, see you then.");
  EXPECT_EQ(row->integer("draft_auto", -1), 0);
  EXPECT_EQ(row->integer("draft_stale", -1), 0);

  auto kept = rig.thread(other_thread);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is_null("draft_id"));
  EXPECT_EQ(kept->text("draft_body"), "My own reply");

  // Once adopted, the thread has a draft of its own and is not adopted into again.
  auto again = rig.run(adoption.adoptDrafts(fetched));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), 0);
}

TEST(DraftAdoptionTest, ComposeWindowDraftsAreLeftOutInEitherStoredForm) {
  struct Case {
    const char* name;
    std::string (*stored)(const std::string& draft_id);
  };
  const Case cases[] = {
      {"object of compose keys", [](const std::string& id) { return "{\"\": \"r1\", \"2\": \"" + id + "\"}"; }},
      {"older plain draft id", [](const std::string& id) { return id; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftRig rig;
    // A new message being written in a compose window, saved as a Gmail draft in a thread of its own.
    auto compose = rig.gmail_draft("Hello Dana, a new topic.");
    rig.store_messages({rig.fetched(compose.message_id)});
    ASSERT_TRUE(rig.thread(compose.thread_id));
    ASSERT_TRUE(rig.run(rig.store.kvSet("compose_draft_id", c.stored(compose.draft_id))).ok());

    DraftAdoption adoption(rig.store, rig.driver.clock, rig.gmail, [] { return store::default_prefs(); });
    auto adopted = rig.run(adoption.adoptAllDrafts());
    ASSERT_TRUE(adopted.ok()) << adopted.error().message();
    EXPECT_EQ(adopted.value(), 0);
    EXPECT_TRUE(rig.thread(compose.thread_id)->is_null("draft_id"));

    // The same draft without the compose entry is adopted, so the entry is what kept it out.
    ASSERT_TRUE(rig.run(rig.store.kvSet("compose_draft_id", "{}")).ok());
    DraftAdoption unaware(rig.store, rig.driver.clock, rig.gmail, [] { return store::default_prefs(); });
    auto taken = rig.run(unaware.adoptAllDrafts());
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken.value(), 1);
    EXPECT_EQ(rig.thread(compose.thread_id)->text("draft_id"), compose.draft_id);
  }
}

TEST(DraftAdoptionTest, TheNewestCandidateOfAThreadWinsAndEqualTimesGoToTheLargerDraftId) {
  struct Case {
    const char* name;
    std::int64_t first_ts;
    std::int64_t second_ts;
    bool second_wins;
  };
  const Case cases[] = {
      {"second is newer", 1000, 2000, true},
      {"first is newer", 3000, 2000, false},
      // Drafts are numbered in creation order, so the second has the larger id.
      {"equal times", 2000, 2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftRig rig;
    auto first = rig.incoming("Plans", "plans-1@example.org");
    auto thread_id = rig.fetched(first).thread_id;
    auto one = rig.gmail_draft("First attempt.", thread_id, "plans-1@example.org");
    auto two = rig.gmail_draft("Second attempt.", thread_id, "plans-1@example.org");
    ASSERT_LT(one.draft_id, two.draft_id);
    auto one_message = rig.fetched(one.message_id);
    auto two_message = rig.fetched(two.message_id);
    one_message.ts = c.first_ts;
    two_message.ts = c.second_ts;
    std::vector<google::DecodedMessage> fetched = {rig.fetched(first), one_message, two_message};
    rig.store_messages(fetched);

    DraftAdoption adoption(rig.store, rig.driver.clock, rig.gmail, [] { return store::default_prefs(); });
    auto adopted = rig.run(adoption.adoptDrafts(fetched));
    ASSERT_TRUE(adopted.ok()) << adopted.error().message();
    EXPECT_EQ(adopted.value(), 1);
    auto row = rig.thread(thread_id);
    EXPECT_EQ(row->text("draft_id"), c.second_wins ? two.draft_id : one.draft_id);
    EXPECT_EQ(row->text("draft_body"), c.second_wins ? "Second attempt." : "First attempt.");
  }
}

TEST(DraftAdoptionTest, TheDraftListIsFetchedOnceAMinuteAndAgainOnceWhenFreshDraftsDoNotMatchIt) {
  DraftRig rig;
  DraftAdoption adoption(rig.store, rig.driver.clock, rig.gmail, [] { return store::default_prefs(); });
  // A reply draft in a new conversation of its own, stored as a sync would store it.
  int conversations = 0;
  auto reply_draft = [&rig, &conversations] {
    auto message_id = "topic-" + std::to_string(++conversations) + "@example.org";
    auto subject = "Topic " + std::to_string(conversations);
    auto first = rig.incoming(subject, message_id);
    auto thread_id = rig.fetched(first).thread_id;
    auto draft = rig.gmail_draft("Reply " + std::to_string(conversations), thread_id, message_id, subject);
    std::vector<google::DecodedMessage> fetched = {rig.fetched(first), rig.fetched(draft.message_id)};
    rig.store_messages(fetched);
    return std::make_pair(draft, fetched);
  };
  auto adopt = [&](const std::vector<google::DecodedMessage>& fetched) {
    auto adopted = rig.run(adoption.adoptDrafts(fetched));
    if (!adopted.ok()) throw std::runtime_error(adopted.error().message());
    return adopted.value();
  };

  auto [a, a_messages] = reply_draft();
  auto [b, b_messages] = reply_draft();
  EXPECT_EQ(adopt(a_messages), 1);
  EXPECT_EQ(rig.count("GET", kDraftList), 1u);

  // Within the minute a draft that is in the cached list needs no request.
  rig.driver.clock.advance(59'000);
  EXPECT_EQ(adopt(b_messages), 1);
  EXPECT_EQ(rig.count("GET", kDraftList), 1u);

  // A draft newer than the cached list: the list is fetched again, once.
  auto [c, c_messages] = reply_draft();
  EXPECT_EQ(adopt(c_messages), 1);
  EXPECT_EQ(rig.count("GET", kDraftList), 2u);

  // A draft message Gmail no longer lists matches nothing even after the one extra fetch.
  auto [d, d_messages] = reply_draft();
  rig.server.fake.delete_draft(d.draft_id);
  EXPECT_EQ(adopt(d_messages), 0);
  EXPECT_EQ(rig.count("GET", kDraftList), 3u);
  EXPECT_TRUE(rig.thread(d.thread_id)->is_null("draft_id"));

  // After a minute the list is stale and fetched again.
  auto [e, e_messages] = reply_draft();
  rig.driver.clock.advance(60'000);
  EXPECT_EQ(adopt(e_messages), 1);
  EXPECT_EQ(rig.count("GET", kDraftList), 4u);

  // Messages without drafts ask for nothing.
  EXPECT_EQ(adopt({rig.fetched(rig.incoming("Plain", "plain@example.org"))}), 0);
  EXPECT_EQ(rig.count("GET", kDraftList), 4u);
}

TEST(DraftAdoptionTest, TheWholeMailboxPassDoesNotRepeatAnAttemptThatMatchedNothing) {
  DraftRig rig;
  DraftAdoption adoption(rig.store, rig.driver.clock, rig.gmail, [] { return store::default_prefs(); });
  auto first = rig.incoming("Plans", "plans-1@example.org");
  auto thread_id = rig.fetched(first).thread_id;
  auto orphan = rig.gmail_draft("Gone in Gmail.", thread_id, "plans-1@example.org");
  rig.store_messages({rig.fetched(first), rig.fetched(orphan.message_id)});
  rig.server.fake.delete_draft(orphan.draft_id);

  auto pass = [&] {
    auto adopted = rig.run(adoption.adoptAllDrafts());
    if (!adopted.ok()) throw std::runtime_error(adopted.error().message());
    return adopted.value();
  };
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(rig.count("GET", kDraftList), 1u);
  // Unchanged candidates: nothing is asked, even once the cached list has gone stale.
  rig.driver.clock.advance(120'000);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(rig.count("GET", kDraftList), 1u);

  // A new draft in another conversation changes the candidates, and both are looked at again.
  auto second = rig.incoming("Budget", "budget-1@example.org");
  auto second_thread = rig.fetched(second).thread_id;
  auto draft = rig.gmail_draft("Numbers attached.", second_thread, "budget-1@example.org", "Budget");
  rig.store_messages({rig.fetched(second), rig.fetched(draft.message_id)});
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(rig.count("GET", kDraftList), 2u);
  EXPECT_EQ(rig.thread(second_thread)->text("draft_id"), draft.draft_id);
}

TEST(DraftTextTest, TheQuotedReplyAndTheFirstMatchingSignatureAreCutOff) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> signatures;
    std::string expected;
  };
  const std::string dash = "\xE2\x80\x94 ";
  const Case cases[] = {
      {"no signature", "  Fine by me.  \n", {}, "Fine by me."},
      {"quoted reply", "Fine.\n\nOn Mon, 7 Dec 2026 at 10:00, Dana <d@x.org> wrote:\n> Ok?", {}, "Fine."},
      {"short signature", "Fine.\n\n" + dash + "Alex\n", {"\n\n" + dash + "Alex"}, "Fine."},
      {"only the first matching signature",
       "Fine.\n\n" + dash + "Alex\n\n" + dash + "Alex",
       {"\n\n" + dash + "Alex", "\n\n" + dash + "Alex"},
       "Fine.\n\n" + dash + "Alex"},
      {"signature not at the end", dash + "Alex\nFine.", {"\n\n" + dash + "Alex"}, dash + "Alex\nFine."},
      {"blank signature ignored", "Fine.", {"  \n"}, "Fine."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(adopted_text(c.body, c.signatures), c.expected);
  }
}

TEST(DraftTextTest, ComposeDraftIdsAreReadFromBothStoredForms) {
  EXPECT_EQ(compose_draft_ids(std::nullopt), std::set<std::string>());
  EXPECT_EQ(compose_draft_ids(std::string("{\"\": \"r1\", \"3\": \"r7\", \"4\": \"\"}")),
            (std::set<std::string>{"r1", "r7"}));
  EXPECT_EQ(compose_draft_ids(std::string(" r5 ")), std::set<std::string>{"r5"});
  EXPECT_EQ(compose_draft_ids(std::string("\"r6\"")), std::set<std::string>{"r6"});
}

}  // namespace
}  // namespace veltrin::sync
