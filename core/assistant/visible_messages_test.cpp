// The messages the assistant reads of a thread: drafts and filtered senders left out, oldest first.
#include "core/assistant/visible_messages.h"

#include <gtest/gtest.h>

#include "core/store/testing/store_fixture.h"

namespace veltrin::assistant {
namespace {

TEST(VisibleMessages, DraftsAndFilteredSendersAreLeftOutOldestFirst) {
  store::testing::StoreFixture fixture;
  fixture.bind("a1");
  struct Message {
    const char* id;
    const char* thread;
    std::int64_t ts;
    const char* from;
    const char* labels;
  };
  for (const Message& message : {Message{"m1", "t1", 200, "ann@example.com", R"(["INBOX"])"},
                                 Message{"m2", "t1", 100, "Bob@Example.com", R"(["INBOX","UNREAD"])"},
                                 Message{"m3", "t1", 300, "me@example.com", R"(["DRAFT"])"},
                                 Message{"m4", "t1", 400, " Reminders@Service.example ", R"(["INBOX"])"},
                                 Message{"m5", "t2", 150, "ann@example.com", R"(["INBOX"])"}}) {
    std::vector<store::SqlValue> row = {std::string(message.id), std::string(message.thread), message.ts,
                                        std::string(message.from), std::string(message.labels)};
    ASSERT_TRUE(fixture
                    .run(fixture.store.run("INSERT INTO messages (id, thread_id, ts, from_name, from_addr, body_text, "
                                           "labels) VALUES ($1, $2, $3, 'Name', $4, 'text', $5)",
                                           row))
                    .ok());
  }
  sync::SenderFilter filter({"reminders@service.example"});
  auto messages = fixture.run(visibleMessages(fixture.store.accountScope(), filter, "t1"));
  ASSERT_TRUE(messages.ok()) << messages.error().message();
  std::vector<std::string> ids;
  for (const auto& message : messages.value()) ids.push_back(message.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(transcriptMessages(messages.value())[1].ts, 200);
}

}  // namespace
}  // namespace veltrin::assistant
