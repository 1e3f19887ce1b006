// outbox_crash_driver: the real outbox on a real store, talking to the Google fake over loopback,
// as a program of its own so that a test can kill it with SIGKILL at any moment and start it again
// on the same store. Built for tests only.
//
//   outbox_crash_driver --store FOLDER --google URL --queue PLAN.json
//       binds account `a1`, writes the plan's ops (and the placeholder message row of every op with
//       a `localId`, as the interface does), prints "queued <n>", then drains until no op is left
//       to run and prints "drained".
//   outbox_crash_driver --store FOLDER --google URL --drain
//       starts over on what the store holds, as after a restart: reclaims, drains, "drained".
//
// The plan is a JSON object {"ops": [payload, ...]} whose payloads are the `ops.payload` texts.
// The access token comes from the environment (VELTRIN_FAKE_ACCESS_TOKEN), never from the
// command line. Every op given up is printed as "failed <id> <kind>: <error>". Output is flushed
// line by line, so a test reading it knows how far the program got.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/base/clock.h"
#include "core/google/api/access_tokens.h"
#include "core/google/api/endpoints.h"
#include "core/google/api/gmail_api.h"
#include "core/outbox/google_op_executor.h"
#include "core/outbox/outbox.h"
#include "core/store/database_access.h"
#include "core/store/local_store.h"
#include "core/sync/message_store.h"
#include "host/http/curl_http_client.h"

namespace veltrin::outbox {
namespace {

constexpr const char* kUsage =
    "usage: outbox_crash_driver --store FOLDER --google URL (--queue PLAN.json | --drain)\n"
    "       the access token is read from VELTRIN_FAKE_ACCESS_TOKEN\n";
// Pending ops waiting for a back-off are waited for, but not for ever.
constexpr std::int64_t kLongestWaitMs = 30'000;

struct Options {
  std::string store_folder;
  std::string google_origin;
  std::string plan_path;  // empty: drain only
};

class FixedTokens final : public google::AccessTokens {
 public:
  explicit FixedTokens(std::string token) : token_(std::move(token)) {}
  Task<Result<std::string>> access_token() override { co_return token_; }
  void mark_expired() override {}

 private:
  std::string token_;
};

void say(const std::string& line) {
  std::cout << line << std::endl;
}

Result<nlohmann::json> read_plan(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) return Error("cannot read the plan " + path);
  std::stringstream content;
  content << input.rdbuf();
  auto plan = nlohmann::json::parse(content.str(), nullptr, false);
  if (plan.is_discarded() || !plan.is_object() || !plan.contains("ops") || !plan["ops"].is_array()) {
    return Error("the plan is not an object with a list of ops");
  }
  return plan;
}

std::string text_field(const nlohmann::json& payload, const char* field, std::string fallback = {}) {
  auto found = payload.find(field);
  return found != payload.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The placeholder row the interface writes when the user sends or saves a draft.
Task<Result<void>> insert_placeholder(store::Store& store, const nlohmann::json& payload, std::int64_t now) {
  std::string local_id = text_field(payload, "localId");
  if (local_id.rfind("local:", 0) != 0) co_return Result<void>();
  std::string thread = text_field(payload, "threadId", local_id);
  bool draft = text_field(payload, "kind") == "draft";
  std::string labels = draft ? "[\"DRAFT\"]" : "[\"SENT\"]";
  std::string body = text_field(payload, "body");
  std::string subject = text_field(payload, "subject");
  // Named before the await: g++ 12 mishandles braced temporaries inside a co_await expression.
  std::vector<store::SqlValue> args = {local_id, thread, now, subject, body.substr(0, 200), body, labels};
  auto inserted = co_await store.run(
      "INSERT OR REPLACE INTO messages (id, thread_id, ts, subject, snippet, body_text, labels, has_body, "
      "parse_version) VALUES ($1, $2, $3, $4, $5, $6, $7, 1, 0)",
      std::move(args));
  VELTRIN_CO_TRY(std::move(inserted));
  co_return Result<void>();
}

Task<Result<void>> queue_plan(Outbox& outbox, store::Store& store, Clock& clock, const nlohmann::json& plan) {
  int queued = 0;
  for (const auto& payload : plan["ops"]) {
    auto op = op_from_json(payload);
    if (!op.ok()) co_return Error("the plan holds an unreadable op: " + op.error().message());
    auto placed = co_await insert_placeholder(store, payload, clock.now_ms());
    VELTRIN_CO_TRY(std::move(placed));
    Op next = std::move(op).value();
    auto id = co_await outbox.enqueue(std::move(next));
    VELTRIN_CO_TRY(std::move(id));
    ++queued;
  }
  say("queued " + std::to_string(queued));
  co_return Result<void>();
}

// Drains until no pending op is left, waiting out back-offs up to a limit.
Task<Result<void>> drain_all(Outbox& outbox, store::Store& store, Clock& clock) {
  for (;;) {
    auto drained = co_await outbox.drain();
    VELTRIN_CO_TRY(std::move(drained));
    auto next = co_await store.one("SELECT min(not_before) AS due, count(*) AS n FROM ops WHERE state = 'pending'");
    auto row = VELTRIN_CO_TRY(std::move(next));
    if (!row || row->integer("n") == 0) break;
    std::int64_t wait = row->integer("due") - clock.now_ms();
    if (wait > kLongestWaitMs) co_return Error("an op waits longer than the driver is willing to");
    std::chrono::milliseconds pause(wait);
    if (wait > 0) co_await clock.sleep(pause);
  }
  say("drained");
  co_return Result<void>();
}

Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  bool drain_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool has_value = i + 1 < argc;
    if (argument == "--store" && has_value) {
      options.store_folder = argv[++i];
    } else if (argument == "--google" && has_value) {
      options.google_origin = argv[++i];
    } else if (argument == "--queue" && has_value) {
      options.plan_path = argv[++i];
    } else if (argument == "--drain") {
      drain_only = true;
    } else {
      return Error("unknown argument " + argument);
    }
  }
  if (options.store_folder.empty() || options.google_origin.empty() || drain_only == !options.plan_path.empty()) {
    return Error("say where the store and Google are, and either --queue or --drain");
  }
  return options;
}

int run(const Options& options, std::string token) {
  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  SystemClock clock;
  store::Store store(context.get_executor(), store::folder_database_access(options.store_folder), clock,
                     [](std::string line) { std::cerr << line << std::endl; });
  auto bound = store.bindAccount(store::make_account_record("a1", "alex.rivera@example.com", 0));
  if (!bound.ok()) {
    std::cerr << "outbox_crash_driver: " << bound.error().message() << "\n";
    return 1;
  }
  host::CurlHttpClient http;
  FixedTokens tokens(std::move(token));
  google::GoogleApi api(http, clock, store, tokens, google::GoogleEndpoints::all_at(options.google_origin));
  google::GmailApi gmail(api);
  sync::MessageStore messages(store, clock, sync::SenderFilter(sync::default_filtered_senders()));
  Outbox outbox(context.get_executor(), store, clock, std::make_unique<GoogleOpExecutor>(gmail, messages),
                [&messages](std::vector<std::string> ids) { return messages.rebuildThreadRows(std::move(ids)); });
  outbox.setOnError([](const OpRow& row, const Error& error) {
    say("failed " + std::to_string(row.id) + " " + std::string(row.kind ? kind_text(*row.kind) : "unknown") + ": " +
        error.message());
  });

  std::optional<nlohmann::json> plan;
  if (!options.plan_path.empty()) {
    auto read = read_plan(options.plan_path);
    if (!read.ok()) {
      std::cerr << "outbox_crash_driver: " << read.error().message() << "\n";
      return 2;
    }
    plan = std::move(read).value();
  }
  auto main_task = [&]() -> Task<Result<void>> {
    if (plan) {
      auto queued = co_await queue_plan(outbox, store, clock, *plan);
      VELTRIN_CO_TRY(std::move(queued));
    }
    co_return co_await drain_all(outbox, store, clock);
  };
  auto task = main_task();
  auto finished = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) context.run_one();
  auto result = finished.get();
  if (!result.ok()) {
    std::cerr << "outbox_crash_driver: " << result.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace veltrin::outbox

int main(int argc, char** argv) {
  auto options = veltrin::outbox::parse_arguments(argc, argv);
  if (!options.ok()) {
    std::cerr << "outbox_crash_driver: " << options.error().message() << "\n" << veltrin::outbox::kUsage;
    return 2;
  }
  const char* token = std::getenv("VELTRIN_FAKE_ACCESS_TOKEN");
  if (token == nullptr || *token == '\0') {
    std::cerr << "outbox_crash_driver: VELTRIN_FAKE_ACCESS_TOKEN is not set\n" << veltrin::outbox::kUsage;
    return 2;
  }
  return veltrin::outbox::run(options.value(), token);
}
