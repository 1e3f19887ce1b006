#include "core/google/compose/recipients.h"

#include <gtest/gtest.h>

namespace veltrin::google::compose {
namespace {

DecodedMessage message(std::string from_name, std::string from_addr, std::string to, std::string cc = "",
                       std::string reply_to = "") {
  DecodedMessage m;
  m.from_name = std::move(from_name);
  m.from_addr = std::move(from_addr);
  m.to_addrs = std::move(to);
  m.cc_addrs = std::move(cc);
  m.reply_to = std::move(reply_to);
  return m;
}

TEST(ReplyRecipient, NewestMessageDecides) {
  const auto from_alice = message("Alice", "alice@example.com", "me@example.com");
  const auto from_list = message("List", "list@example.com", "me@example.com", "", "Team <team@example.com>");
  const auto from_me = message("Me", "ME@Example.com", "Carol <carol@example.com>, dan@example.com");
  const auto from_comma = message("Doe, John", "john@example.com", "me@example.com");
  EXPECT_EQ(reply_recipient({from_alice}, "me@example.com"), "Alice <alice@example.com>");
  EXPECT_EQ(reply_recipient({from_alice, from_list}, "me@example.com"), "Team <team@example.com>");
  // The user's own message: reply to whom it went, compared without regard to case.
  EXPECT_EQ(reply_recipient({from_alice, from_me}, " me@example.com "), "Carol <carol@example.com>, dan@example.com");
  EXPECT_EQ(reply_recipient({from_comma}, "me@example.com"), "\"Doe, John\" <john@example.com>");
  EXPECT_EQ(reply_recipient({}, "me@example.com"), "");
}

TEST(ReplyAllRecipients, CollectsEveryoneButTheUserOnce) {
  const std::vector<DecodedMessage> thread = {
      message("Alice", "alice@example.com", "Me <ME@example.com>, \"Doe, John\" <John@Example.com>",
              "carol@example.com, undisclosed-recipients:;"),
      message("John", "john@example.com", "alice@example.com, me@example.com",
              "Dan <dan@example.com>, CAROL@example.com"),
  };
  EXPECT_EQ(reply_all_recipients(thread, "me@example.com"),
            (ReplyAllRecipients{"john@example.com", "alice@example.com, carol@example.com, dan@example.com"}));

  // When the user wrote the newest message, To is the first collected address.
  auto with_mine = thread;
  with_mine.push_back(message("Me", "me@example.com", "alice@example.com"));
  EXPECT_EQ(reply_all_recipients(with_mine, "Me@Example.com"),
            (ReplyAllRecipients{"alice@example.com", "john@example.com, carol@example.com, dan@example.com"}));

  // Comments are no part of an address and a comma inside one splits nothing; a group gives its members.
  const std::vector<DecodedMessage> commented = {message("Eve", "eve@example.com",
                                                         "me@example.com (Me), frank@example.com (Doe, Frank)",
                                                         "Team: gus@example.com, Hal <hal@example.com>;")};
  EXPECT_EQ(reply_all_recipients(commented, "me@example.com"),
            (ReplyAllRecipients{"eve@example.com", "frank@example.com, gus@example.com, hal@example.com"}));

  EXPECT_EQ(reply_all_recipients({message("Me", "me@example.com", "me@example.com")}, "me@example.com"),
            (ReplyAllRecipients{"", ""}));
  EXPECT_EQ(reply_all_recipients({}, "me@example.com"), (ReplyAllRecipients{"", ""}));
}

TEST(CheckRecipients, EmptyAndShapelessToAreRefused) {
  struct Case {
    std::string to;
    std::optional<std::string> verdict;
  } cases[] = {
      {"", "Add someone to send this to"},
      {" \r\n ", "Add someone to send this to"},
      {"alice", "That does not look like an email address yet"},
      {"alice@example", "That does not look like an email address yet"},
      {"@example.com", "That does not look like an email address yet"},
      {"alice@.com", "That does not look like an email address yet"},
      {"alice@example.", "That does not look like an email address yet"},
      {", ,", "That does not look like an email address yet"},
      {"\r\nBcc: evil\r\n", "That does not look like an email address yet"},
      {"alice@example.com", std::nullopt},
      {"bob, Alice <alice@example.com>", std::nullopt},
      {"\"Doe, John\" <j@x.org>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_recipients(c.to), c.verdict) << c.to;
}

}  // namespace
}  // namespace veltrin::google::compose
