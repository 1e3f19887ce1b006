/*
 * Exercises Bridge over text frames: a request names a call and an id, is checked against the
 * command catalog, runs on a CommandTable handler, and is answered with an ok or err frame
 * carrying the same id. The fixture registers four counting handlers, so each test can prove
 * whether validation stopped a call before any handler ran. Main-thread work runs inline, while
 * core-loop calls go to an optional task owner. Other tests cover frames that get no answer,
 * events sent to listeners, the ready call and the catalog itself.
 */
#include "host/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>

namespace veltrin::host {
namespace {

// Runs main-thread commands inline; the tests have no window shell.
void run_inline(std::function<void()> work) {
  work();
}

// Every handler bumps handler_calls, which the tests compare with the number of frames that should
// get past validation.
struct BridgeFixture : ::testing::Test {
  CoreLoop loop{2};
  CommandTable table;
  std::atomic<int> handler_calls{0};

  BridgeFixture() {
    // Handler kinds must match the catalog: register_handler aborts unless the core-loop command
    // claude_status gets an AsyncHandler and the others get a BlockingHandler.
    table.register_handler("secret_get", BlockingHandler([this](const Json& arguments) -> Result<Json> {
                             ++handler_calls;
                             return Json("secret for " + arguments["key"].get<std::string>());
                           }));
    table.register_handler("cache_write", BlockingHandler([this](const Json&) -> Result<Json> {
                             ++handler_calls;
                             return Error("disk full");
                           }));
    table.register_handler("claude_status", AsyncHandler([this](Json arguments) -> Task<Result<Json>> {
                             ++handler_calls;
                             // An absent configDir and an explicit null both answer "default",
                             // because value falls back to a null Json when the key is missing.
                             co_return Json(arguments.value("configDir", Json()).is_null() ? "default" : "custom");
                           }));
    table.register_handler("oauth_wait", BlockingHandler([this](const Json& arguments) -> Result<Json> {
                             ++handler_calls;
                             return Json(arguments["port"]);
                           }));
  }

  // Sends one frame and waits for its answer, or for nothing (an empty text) within a moment.
  std::string exchange(const std::string& frame, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    // The promise sits in a shared_ptr, so the reply callback keeps it alive even if it fires
    // after this method has given up and returned.
    Bridge bridge(table, loop, run_inline);
    auto answer = std::make_shared<std::promise<std::string>>();
    bridge.receive(frame, [answer](std::string reply) { answer->set_value(std::move(reply)); });
    auto future = answer->get_future();
    // An empty text means no reply within patience, so frames expected to be dropped cost the
    // whole wait; those callers shorten it to 200 ms.
    if (future.wait_for(patience) != std::future_status::ready) return "";
    return future.get();
  }

  Json answer(const std::string& frame) { return Json::parse(exchange(frame)); }
};

TEST_F(BridgeFixture, AnswersEachKindOfHandler) {
  EXPECT_EQ(answer(R"({"id":1,"call":"secret_get","args":{"key":"k"}})"),
            Json::parse(R"({"id":1,"ok":"secret for k"})"));
  EXPECT_EQ(answer(R"({"id":2,"call":"claude_status","args":{"configDir":null}})"),
            Json::parse(R"({"id":2,"ok":"default"})"));
  EXPECT_EQ(answer(R"({"id":3,"call":"claude_status","args":{}})"), Json::parse(R"({"id":3,"ok":"default"})"));
  EXPECT_EQ(answer(R"({"id":4,"call":"cache_write","args":{"key":"k","dataB64":"","capBytes":5}})"),
            Json::parse(R"({"id":4,"err":"disk full"})"));
  EXPECT_EQ(answer(R"({"id":5,"call":"oauth_wait","args":{"port":8017}})"), Json::parse(R"({"id":5,"ok":8017})"));
  EXPECT_EQ(handler_calls, 5);
}

TEST_F(BridgeFixture, RefusesBadArgumentsWithoutReachingTheHandler) {
  struct Case {
    const char* frame;
    const char* error;
  };
  // A frame without args is refused like an empty object. read_document is in the catalog but not
  // registered here, so it reports not found. A frame without call still has an id and gets a
  // malformed-frame error.
  const Case cases[] = {
      {R"({"id":1,"call":"secret_get","args":{}})", "missing required key key"},
      {R"({"id":1,"call":"secret_get"})", "missing required key key"},
      {R"({"id":1,"call":"secret_get","args":{"key":7}})", "key key must be a text"},
      {R"({"id":1,"call":"secret_get","args":[1]})", "arguments must be an object"},
      {R"({"id":1,"call":"cache_write","args":{"key":"k","dataB64":"","capBytes":-1}})", "capBytes must be"},
      {R"({"id":1,"call":"cache_write","args":{"key":"k","dataB64":"","capBytes":1.5}})", "capBytes must be"},
      {R"({"id":1,"call":"oauth_wait","args":{"port":65536}})", "port must be"},
      {R"({"id":1,"call":"claude_status","args":{"configDir":false}})", "configDir must be"},
      {R"({"id":1,"call":"no_such_command","args":{}})", "command no_such_command not found"},
      {R"({"id":1,"call":"read_document","args":{"how":"pdf","name":"a","dataB64":""}})",
       "command read_document not found"},
      {R"({"id":1,"args":{}})", "malformed frame"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(exchange(c.frame), ::testing::AllOf(::testing::HasSubstr(R"("err")"), ::testing::HasSubstr(c.error)))
        << c.frame;
  }
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeFixture, DropsFramesItCannotAnswer) {
  // None of these can be answered: one is not JSON, one is not an object, and the last two have no
  // id or a text id.
  for (const char* frame : {"not json", "[1,2]", R"({"call":"secret_get","args":{"key":"k"}})",
                            R"({"id":"seven","call":"secret_get","args":{"key":"k"}})"}) {
    EXPECT_EQ(exchange(frame, std::chrono::milliseconds(200)), "") << frame;
  }
  // The key alone is kMaxFrameBytes long, so the whole frame exceeds the limit by the length of
  // the JSON around it.
  std::string oversized = R"({"id":1,"call":"secret_get","args":{"key":")" + std::string(kMaxFrameBytes, 'a') + "\"}}";
  EXPECT_EQ(exchange(oversized, std::chrono::milliseconds(200)), "");
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeFixture, CoreLoopCallsRunAsTheOwnersTasks) {
  Bridge bridge(table, loop, run_inline);
  std::vector<Task<void>> held;
  // Core-loop calls reach the owner as unstarted Task<void> values, and the owner decides when,
  // and whether, they run.
  bridge.set_task_owner([&held](Task<void> work) { held.push_back(std::move(work)); });
  std::vector<std::string> replies;
  auto collect = [&replies](std::string frame) { replies.push_back(std::move(frame)); };
  bridge.receive(R"({"id":1,"call":"claude_status","args":{}})", collect);
  bridge.receive(R"({"id":2,"call":"secret_get","args":{"key":"k"}})", collect);
  // The main-thread call (run inline here) is answered at once; the core-loop call waits in its
  // owner, unstarted.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_THAT(replies, ::testing::ElementsAre(R"({"id":2,"ok":"secret for k"})"));
  EXPECT_EQ(handler_calls, 1);

  // Running the held task on the loop's executor and waiting on its future is what runs
  // claude_status and sends its reply through collect.
  boost::asio::co_spawn(loop.executor(), std::move(held.front()), boost::asio::use_future).get();
  EXPECT_THAT(replies, ::testing::ElementsAre(R"({"id":2,"ok":"secret for k"})", R"({"id":1,"ok":"default"})"));
  EXPECT_EQ(handler_calls, 2);

  // An owner that is stopping drops the task unstarted: the handler never runs, nothing answers.
  bridge.set_task_owner([](Task<void> work) { (void)work; });
  bridge.receive(R"({"id":3,"call":"claude_status","args":{}})", collect);
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(handler_calls, 2);
}

// The command catalog holds 21 distinct names, and each controller call is found by
// find_command_spec at its own catalog address without sharing a name with a host command.
TEST(CommandTable, CatalogueHasEveryHostCommandOnce) {
  std::set<std::string_view> names;
  for (const CommandSpec& spec : command_catalog()) names.insert(spec.name);
  EXPECT_EQ(names.size(), 21u);
  EXPECT_EQ(command_catalog().size(), 21u);
  for (const CommandSpec& spec : controller_call_catalog()) {
    EXPECT_FALSE(names.contains(spec.name)) << spec.name << " is a controller call, not a host command";
    EXPECT_EQ(find_command_spec(spec.name), &spec);
  }
}

TEST(Bridge, EventsReachEveryListenerAndReadyIsAnswered) {
  CoreLoop loop(1);
  CommandTable table;
  Bridge bridge(table, loop, run_inline);
  std::vector<std::string> first, second;
  int first_id = bridge.add_listener([&first](std::string frame) { first.push_back(std::move(frame)); });
  bridge.add_listener([&second](std::string frame) { second.push_back(std::move(frame)); });
  // The listener removed after the first emit sees only that event, and a nullptr payload is sent
  // as null.
  bridge.emit("toggle-theme", Json::object());
  bridge.remove_listener(first_id);
  bridge.emit("sync-now", nullptr);
  EXPECT_THAT(first, ::testing::ElementsAre(R"({"event":"toggle-theme","payload":{}})"));
  EXPECT_THAT(second, ::testing::ElementsAre(R"({"event":"toggle-theme","payload":{}})",
                                             R"({"event":"sync-now","payload":null})"));

  int ready = 0;
  bridge.on_ready([&ready] { ++ready; });
  std::string reply;
  // The bridge answers ready itself, since the table is empty: it runs the on_ready callback once
  // and replies with ok null.
  bridge.receive(R"({"id":9,"call":"ready"})", [&reply](std::string frame) { reply = std::move(frame); });
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(Json::parse(reply), Json::parse(R"({"id":9,"ok":null})"));
}

}  // namespace
}  // namespace veltrin::host
