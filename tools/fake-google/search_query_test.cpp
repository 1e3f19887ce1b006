// Gmail's search operators against a small mailbox, as a table of queries and the subjects each
// must find.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/search_query.h"

namespace veltrin::fake_google {
namespace {

// Every message age below is a whole number of these days, so an operator such as newer_than:7d
// cuts cleanly between the 5-day draft and the 40-day quarterly message.
constexpr std::int64_t day = 86400000;
constexpr std::int64_t now = 1796000000000;  // 2026-12-01

class SearchQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The label is created first because its id, not its name, goes into the flight message's
    // label set. The space in its name is what the label:travel-plans case matches.
    travel = mailbox.create_label("Travel Plans", "show", "labelShow", nullptr).id;
    add("Flight to Lisbon", "Maya Lindqvist <maya@northwind.example>", "Your boarding pass is attached",
        {"INBOX", "UNREAD", travel}, now - 2 * day, true);
    add("Quarterly numbers", "jonas@fabrikam.example", "The budget review is on Thursday", {"INBOX", "STARRED"},
        now - 40 * day);
    add("Old invoice", "billing@acme.example", "Invoice 4471 paid in full", {}, now - 800 * day, true);
    add("Weekly digest", "news@weeklybyte.example", "Top stories this week", {"TRASH"}, now - 1 * day);
    add("Chat transcript", "wei@litware.example", "hello there", {"CHAT"}, now - 3 * day);
    add("Draft idea", "alex.rivera@example.com", "unsent thoughts about the budget", {"DRAFT"}, now - 5 * day);
  }
  // Only the summary fields the matcher reads are filled in. Every message is sent to the same
  // address, which is why to:alex.rivera finds all six.
  void add(const std::string& subject, const std::string& from, const std::string& body, std::set<std::string> labels,
           std::int64_t date, bool attachment = false) {
    StoredMessage message;
    message.summary.subject = subject;
    message.summary.from = from;
    message.summary.to = "Alex Rivera <alex.rivera@example.com>";
    message.summary.body_text = body;
    message.summary.has_attachment = attachment;
    message.labels = std::move(labels);
    message.internal_date = date;
    mailbox.add(std::move(message), {});
  }
  // Walks every stored message directly instead of a listing, so the trash message is not excluded
  // and shows up for the empty query. Sorting makes the result independent of date order.
  std::vector<std::string> search(const std::string& text) {
    auto query = SearchQuery::parse(text);
    EXPECT_TRUE(query.ok()) << text;
    std::vector<std::string> subjects;
    for (const auto& [date, id] : mailbox.order()) {
      const StoredMessage* message = mailbox.find(id);
      if (query.value().matches(*message, mailbox, now)) subjects.push_back(message->summary.subject);
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }

  Mailbox mailbox{"alex.rivera@example.com", "Alex Rivera"};
  std::string travel;
};

TEST_F(SearchQueryTest, OperatorsFindTheRightMessages) {
  struct Case {
    std::string query;
    std::vector<std::string> subjects;
  };
  // Negative cases matter too: label:Travel finds nothing because the whole label name must match,
  // and "in full paid" finds nothing because a phrase must appear in order. In the -in:chats
  // newer_than:4d case, the 1-, 2- and 3-day messages are newer, and negation removes the chat.
  const Case cases[] = {
      {"from:maya", {"Flight to Lisbon"}},
      {"from:northwind.example", {"Flight to Lisbon"}},
      {"to:alex.rivera",
       {"Chat transcript", "Draft idea", "Flight to Lisbon", "Old invoice", "Quarterly numbers", "Weekly digest"}},
      {"subject:invoice", {"Old invoice"}},
      {"subject:\"flight to\"", {"Flight to Lisbon"}},
      {"label:travel-plans", {"Flight to Lisbon"}},
      {"label:Travel", {}},
      {"in:inbox", {"Flight to Lisbon", "Quarterly numbers"}},
      {"in:trash", {"Weekly digest"}},
      {"in:drafts", {"Draft idea"}},
      {"is:unread", {"Flight to Lisbon"}},
      {"is:starred", {"Quarterly numbers"}},
      {"has:attachment", {"Flight to Lisbon", "Old invoice"}},
      {"newer_than:7d", {"Chat transcript", "Draft idea", "Flight to Lisbon", "Weekly digest"}},
      {"older_than:1y", {"Old invoice"}},
      {"after:2026/10/01 before:2026/11/01", {"Quarterly numbers"}},
      {"budget", {"Draft idea", "Quarterly numbers"}},
      {"budget -in:drafts", {"Quarterly numbers"}},
      {"\"paid in full\"", {"Old invoice"}},
      {"\"in full paid\"", {}},
      {"-in:chats newer_than:4d", {"Flight to Lisbon", "Weekly digest"}},
      {"BOARDING pass", {"Flight to Lisbon"}},
      {"", {"Chat transcript", "Draft idea", "Flight to Lisbon", "Old invoice", "Quarterly numbers", "Weekly digest"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.query), c.subjects) << c.query;
}

TEST_F(SearchQueryTest, SpamAndTrashAreReachedOnlyWhenAsked) {
  // Each of these names trash or spam, or every place, directly.
  for (const char* text : {"in:trash", "in:spam", "in:anywhere budget", "label:trash"}) {
    EXPECT_TRUE(SearchQuery::parse(text).value().reaches_spam_or_trash()) << text;
  }
  // A negated in:trash excludes trash instead of asking for it, so it must not lift the default
  // exclusion.
  for (const char* text : {"budget", "-in:trash", "in:inbox"}) {
    EXPECT_FALSE(SearchQuery::parse(text).value().reaches_spam_or_trash()) << text;
  }
}

TEST_F(SearchQueryTest, MalformedOperatorValuesAreRefused) {
  // Values that must be refused: an age word, the w unit for older_than, a date that is not in the
  // year/month/day form, and an operator with an empty value.
  for (const char* text : {"newer_than:soon", "older_than:3w", "after:yesterday", "from:"}) {
    EXPECT_FALSE(SearchQuery::parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace veltrin::fake_google
