// The outbox when its process is killed. `outbox_crash_driver` runs the real outbox on a real store
// against the Google fake, which this test serves over loopback: the fake — its mailbox, its request
// log and any answer it is holding back — outlives every driver the test kills with SIGKILL, and
// the test opens the same store file to look at what the killed process left behind.
//
// Waiting here is real time, because the driver is a real process; every wait ends on an event
// (a line printed, a request seen by the fake, an exit) and has a generous limit only as a guard.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/testing/temporary_folder.h"
#include "core/outbox/failure.h"
#include "core/outbox/local_rows.h"
#include "core/outbox/op.h"
#include "core/outbox/outbox.h"
#include "core/sync/testing/sync_rig.h"
#include "tools/fake-google/mailbox.h"
#include "tools/fake-google/testing/in_process.h"

extern char** environ;

namespace veltrin::outbox {
namespace {

using namespace std::chrono_literals;
using fake_google::FaultRule;

constexpr const char* kSendPath = "/gmail/v1/users/me/messages/send";
constexpr const char* kModifyPath = "/gmail/v1/users/me/messages/*/modify";
constexpr std::chrono::milliseconds kGuard = 30s;

// One run of the driver program, its standard output on a pipe the test reads line by line.
class DriverProcess {
 public:
  DriverProcess(const std::vector<std::string>& arguments, const std::string& access_token) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the driver");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::vector<std::string> texts = {VELTRIN_OUTBOX_CRASH_DRIVER};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // The token travels in the environment, where no process listing shows it.
    std::vector<std::string> environment = {"VELTRIN_FAKE_ACCESS_TOKEN=" + access_token};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("VELTRIN_FAKE_ACCESS_TOKEN=", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    output_ = ends[0];
    if (spawned != 0) {
      ::close(output_);
      throw std::runtime_error("the driver did not start");
    }
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  }
  ~DriverProcess() {
    if (!exited()) kill();
    ::close(output_);
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  // Takes in what the driver printed, waiting at most `wait` for something new.
  void read_output(std::chrono::milliseconds wait) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    for (;;) {
      auto got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      partial_.append(buffer, static_cast<std::size_t>(got));
    }
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }

  bool has_line(std::string_view prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

  // Waits for a line beginning with `prefix`; false when the driver ended or the guard passed first.
  bool wait_for_line(std::string_view prefix, std::chrono::milliseconds limit = kGuard) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_line(prefix) && std::chrono::steady_clock::now() < deadline) {
      if (exited()) {
        read_output(0ms);
        break;
      }
      read_output(20ms);
    }
    return has_line(prefix);
  }

  // Waits until `condition` holds or the driver has ended; answers whether it holds.
  template <class Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds limit = kGuard) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && !exited() && std::chrono::steady_clock::now() < deadline) read_output(1ms);
    return condition();
  }

  bool exited() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    read_output(0ms);
  }

  // The exit code once the driver ended by itself; -1 when it was killed or did not end in time.
  int wait_for_exit(std::chrono::milliseconds limit = kGuard) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < deadline) read_output(20ms);
    if (!exited()) return -1;
    read_output(0ms);
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

  std::string output() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  std::string partial_;
  std::optional<int> status_;
};

FaultRule held(const std::string& method, const std::string& path) {
  FaultRule rule;
  rule.method = method;
  rule.path_pattern = path;
  rule.kind = FaultRule::Kind::delay;
  rule.delay_ms = 600'000;  // far longer than any test: the answer comes only after the kill
  rule.times = 0;
  return rule;
}

// The sync engine's rig — the fake on loopback, a store in a temporary folder (which the driver
// opens too), this side's sync engine — with the driver and what a crash test looks at added.
struct CrashRig : sync::testing::SyncRig {
  CrashRig() { catch_up_with_real_time(); }

  // The driver stamps rows, label writes included, with the real time; this side's clocks and the
  // fake's are moved there before this side writes, so its label stamps order after the driver's,
  // as they would in one process.
  void catch_up_with_real_time() {
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    if (now.count() > driver.clock.now_ms()) advance(now.count() - driver.clock.now_ms());
  }

  // Delivers a conversation of `length` messages; answers its thread id.
  std::string deliver_thread(const std::string& subject, int length) {
    std::string thread_id;
    for (int index = 0; index < length; ++index) {
      std::string own_id = "<" + subject + "-" + std::to_string(index) + "@example.org>";
      std::string headers = "Message-ID: " + own_id + "\r\n";
      if (index > 0) {
        std::string first = "<" + subject + "-0@example.org>";
        headers += "In-Reply-To: " + first + "\r\nReferences: " + first + "\r\n";
      }
      auto delivered = server.fake.deliver(fake_google::testing::mail(
          "sam@example.org", index == 0 ? subject : "Re: " + subject, "Words " + std::to_string(index), headers));
      if (!delivered.ok()) throw std::runtime_error(delivered.error().message());
      server.fake.with_mailbox(
          [&](fake_google::Mailbox& mailbox) { thread_id = mailbox.find(delivered.value())->thread_id; });
    }
    return thread_id;
  }

  void mirror_mailbox() {
    auto backfilled = run(engine.backfillRun(sync::kDefaultBackfillAmount, sync::Pacing::kUnpaced));
    if (!backfilled.ok()) throw std::runtime_error(backfilled.error().message());
  }

  // What the app does between drains: follow Gmail's history, then let go of placeholder rows no
  // op waits for any more.
  std::string follow_gmail() {
    catch_up_with_real_time();
    auto synced = run(engine.incrementalSync());
    if (!synced.ok()) return synced.error().message();
    auto scope = store.accountScope();
    auto later =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        kLocalRowLifetimeMs + 60'000;
    auto swept = run(sweep_local_rows(scope, later));
    if (!swept.ok()) return swept.error().message();
    if (!swept.value().empty()) {
      auto rebuilt = run(messages.rebuildThreadRows(swept.value()));
      if (!rebuilt.ok()) return rebuilt.error().message();
    }
    return "";
  }

  // The mirror check against the mailbox as it is now. The mailbox is read before the comparison
  // starts, so the lazy coroutine holds no reference to a temporary.
  std::string mirror_now() {
    auto comparison = sync::testing::mirror_differences(store, sync::testing::gmail_mirror(server.fake));
    return run(std::move(comparison));
  }

  std::string integrity() {
    auto checked = run(store.one("PRAGMA integrity_check"));
    if (!checked.ok()) return checked.error().message();
    return checked.value() ? checked.value()->text("integrity_check") : "no answer";
  }

  std::vector<OpRow> ops() {
    std::vector<OpRow> rows;
    auto found = run(store.all("SELECT * FROM ops ORDER BY id"));
    if (!found.ok()) throw std::runtime_error(found.error().message());
    for (const auto& row : found.value()) rows.push_back(op_row_from(row));
    return rows;
  }

  std::unique_ptr<DriverProcess> start(const std::vector<std::string>& mode) {
    std::vector<std::string> arguments = {"--store", folder.path().string(), "--google", server.origin};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return std::make_unique<DriverProcess>(arguments, server.fake.grant_access_token());
  }

  std::unique_ptr<DriverProcess> start_queue(const nlohmann::json& ops) {
    auto plan_path = (plan_folder.path() / "plan.json").string();
    std::ofstream(plan_path) << nlohmann::json{{"ops", ops}}.dump();
    return start({"--queue", plan_path});
  }

  // Labels of every message of a thread at Gmail.
  std::vector<std::set<std::string>> gmail_thread_labels(const std::string& thread_id) {
    std::vector<std::set<std::string>> labels;
    server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
      if (const auto* members = mailbox.thread(thread_id)) {
        for (const auto& id : *members) labels.push_back(mailbox.find(id)->labels);
      }
    });
    return labels;
  }

  // How many messages Gmail holds with this subject and label: a send or a draft that reached it.
  int gmail_count(const std::string& subject, const std::string& label) {
    int count = 0;
    server.fake.with_mailbox([&](fake_google::Mailbox& mailbox) {
      for (const auto& [date, id] : mailbox.order()) {
        const auto* message = mailbox.find(id);
        if (message->summary.subject == subject && message->labels.contains(label)) ++count;
      }
    });
    return count;
  }

  TemporaryFolder plan_folder;
};

nlohmann::json send_payload(const std::string& subject, std::optional<std::string> thread_id,
                            const std::string& local_id) {
  return Op{SendOp{thread_id, false, local_id, {}, {"sam@example.org", "", "", subject, "Sent words", "", "", {}}}}
      .to_json();
}

TEST(OutboxCrash, AKilledSendIsReportedNotRepeatedWhileAKilledLabelChangeRunsAgain) {
  CrashRig rig;
  std::string thread = rig.deliver_thread("Budget", 1);
  rig.mirror_mailbox();

  // The fake applies the send and holds its answer; the driver dies waiting for it.
  rig.server.fake.add_fault(held("POST", kSendPath));
  nlohmann::json ops = {send_payload("Held reply", std::nullopt, "local:1"),
                        Op{LabelsOp{thread, {"STARRED"}, {"INBOX"}}}.to_json()};
  auto first = rig.start_queue(ops);
  ASSERT_TRUE(first->wait_for_line("queued")) << first->output();
  ASSERT_TRUE(first->wait_until([&] { return rig.server.fake.count_requests("POST", kSendPath) == 1; }));
  first->kill();
  auto left = rig.ops();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].kind, OpKind::kSend);
  EXPECT_EQ(left[0].state, "running") << "the send was in flight when the process died";
  EXPECT_EQ(left[1].state, "pending");
  EXPECT_EQ(rig.integrity(), "ok");

  // Restarted: the send is reported at once, and the label change is held in flight and killed.
  rig.server.fake.clear_faults();
  rig.server.fake.add_fault(held("POST", kModifyPath));
  auto second = rig.start({"--drain"});
  ASSERT_TRUE(second->wait_for_line("failed " + std::to_string(left[0].id) + " send: " + std::string(kInFlightMessage)))
      << second->output();
  ASSERT_TRUE(second->wait_until([&] { return rig.server.fake.count_requests("POST", kModifyPath) == 1; }));
  second->kill();
  auto middle = rig.ops();
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[0].state, "failed");
  EXPECT_EQ(middle[0].tries, 0);
  EXPECT_EQ(middle[0].error, kInFlightMessage);
  EXPECT_EQ(middle[1].state, "running");

  // Restarted again: the label change simply runs again; the failed send stays failed and unsent.
  rig.server.fake.clear_faults();
  auto third = rig.start({"--drain"});
  ASSERT_EQ(third->wait_for_exit(), 0) << third->output();
  EXPECT_FALSE(third->has_line("failed")) << "the send was reported once, not at every start";
  EXPECT_EQ(rig.server.fake.count_requests("POST", kSendPath), 1u);
  EXPECT_EQ(rig.gmail_count("Held reply", "SENT"), 1);
  EXPECT_EQ(rig.server.fake.count_requests("POST", kModifyPath), 2u);
  for (const auto& labels : rig.gmail_thread_labels(thread)) {
    EXPECT_TRUE(labels.contains("STARRED"));
    EXPECT_FALSE(labels.contains("INBOX"));
  }
  auto last = rig.ops();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].id, left[0].id);
  EXPECT_EQ(last[0].error, kInFlightMessage);
  EXPECT_EQ(rig.integrity(), "ok");
  EXPECT_EQ(rig.follow_gmail(), "");
  EXPECT_EQ(rig.mirror_now(), "");
}

// --- random kills ------------------------------------------------------------------------------

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// One op of a run's plan and what it is expected to leave at Gmail.
struct PlannedOp {
  nlohmann::json payload;
  std::string kind;
  std::string thread_id;  // the Gmail thread a label kind acts on
  std::string subject;    // what identifies a draft or send at Gmail
  int requests = 0;       // how many requests carrying it out takes
};

struct Tally {
  int runs = 0;
  int kills = 0;
  int finished_before_kill = 0;
  std::map<std::string, int> outcomes;  // "<kind> done", "<kind> failed", ...
  std::int64_t slowest_run_ms = 0;
};

class RandomKills {
 public:
  explicit RandomKills(std::uint64_t seed) : random_(seed) {}

  // A conversation per op: label changes, trashes, reply drafts, a compose draft and sends, in a
  // random order.
  std::vector<PlannedOp> plan(CrashRig& rig, int run) {
    std::vector<PlannedOp> planned;
    std::string tag = "r" + std::to_string(run);
    int conversation = 0;
    auto thread_of = [&](int length) { return rig.deliver_thread(tag + "c" + std::to_string(conversation++), length); };
    for (int index = 0; index < 3; ++index) {
      int length = 1 + index % 2;
      std::string thread = thread_of(length);
      std::vector<LabelsOp> choices = {
          {thread, {"STARRED"}, {"INBOX"}}, {thread, {}, {"UNREAD"}}, {thread, {"IMPORTANT"}, {}}};
      planned.push_back({Op{choices[random_() % choices.size()]}.to_json(), "labels", thread, "", length});
    }
    for (int index = 0; index < 2; ++index) {
      int length = 1 + index;
      std::string thread = thread_of(length);
      planned.push_back({Op{TrashOp{thread}}.to_json(), "trash", thread, "", length});
    }
    for (int index = 0; index < 2; ++index) {
      std::string thread = thread_of(1);
      std::string subject = tag + " draft " + std::to_string(index);
      planned.push_back(
          {Op{DraftOp{thread, std::nullopt, thread, {"sam@example.org", "", "", subject, "Draft words", "", "", {}}}}
               .to_json(),
           "draft", thread, subject, 1});
    }
    std::string compose_subject = tag + " compose draft";
    planned.push_back({Op{DraftOp{"local:compose",
                                  "local:compose:row",
                                  std::nullopt,
                                  {"kim@example.org", "", "", compose_subject, "New", "", "", {}}}}
                           .to_json(),
                       "draft", "", compose_subject, 1});
    for (int index = 0; index < 3; ++index) {
      std::string subject = tag + " send " + std::to_string(index);
      std::optional<std::string> thread;
      if (index == 2) thread = thread_of(1);
      planned.push_back({send_payload(subject, thread, "local:" + std::to_string(1000 + index)), "send",
                         thread.value_or(""), subject, 1});
    }
    std::shuffle(planned.begin(), planned.end(), random_);
    return planned;
  }

  // Queues the plan, kills the driver at a random point of its draining, restarts it and checks
  // what the two processes left.
  void run_once(int run, Tally& tally) {
    auto started = std::chrono::steady_clock::now();
    CrashRig rig;
    auto planned = plan(rig, run);
    rig.mirror_mailbox();
    nlohmann::json payloads = nlohmann::json::array();
    int requests = 0;
    for (const auto& op : planned) {
      payloads.push_back(op.payload);
      requests += op.requests;
    }
    SCOPED_TRACE("run " + std::to_string(run));

    std::size_t before = rig.server.fake.requests().size();
    auto driver = rig.start_queue(payloads);
    ASSERT_TRUE(driver->wait_for_line("queued")) << driver->output();
    // Kill once the fake has seen a random number of the drain's requests, a moment later.
    std::size_t kill_after = before + random_() % (requests + 1);
    auto moment = std::chrono::microseconds(random_() % 3000);
    driver->wait_until([&] { return rig.server.fake.requests().size() >= kill_after; });
    std::this_thread::sleep_for(moment);
    if (driver->exited()) {
      ++tally.finished_before_kill;
    } else {
      driver->kill();
      ++tally.kills;
    }
    ASSERT_EQ(rig.integrity(), "ok");
    for (const auto& row : rig.ops()) {
      EXPECT_TRUE(row.state == "pending" || row.state == "running" || (row.state == "failed" && !row.error.empty()))
          << row.id << " " << row.state;
    }

    auto restarted = rig.start({"--drain"});
    ASSERT_EQ(restarted->wait_for_exit(), 0) << restarted->output();
    ASSERT_EQ(rig.integrity(), "ok");
    check_ops(rig, planned, tally);
    EXPECT_EQ(rig.follow_gmail(), "");
    EXPECT_EQ(rig.mirror_now(), "");
    ++tally.runs;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    tally.slowest_run_ms = std::max<std::int64_t>(tally.slowest_run_ms, took.count());
  }

 private:
  // Every planned op is done at Gmail or failed with the in-flight text, and no draft or send
  // reached Gmail twice.
  void check_ops(CrashRig& rig, const std::vector<PlannedOp>& planned, Tally& tally) {
    auto rows = rig.ops();
    for (const auto& row : rows) {
      EXPECT_EQ(row.state, "failed") << "after a full drain nothing waits or runs: op " << row.id;
    }
    for (const auto& op : planned) {
      SCOPED_TRACE(op.payload.dump());
      const OpRow* left = nullptr;
      for (const auto& row : rows) {
        auto parsed = parse_op(row.payload);
        if (parsed.ok() && parsed.value().to_json() == op.payload) left = &row;
      }
      bool done = left == nullptr;
      ++tally.outcomes[op.kind + (done ? " done" : " " + left->state)];
      if (op.kind == "labels" || op.kind == "trash") {
        EXPECT_TRUE(done) << "a label kind runs again after a crash: " << left->error;
        auto parsed = op_from_json(op.payload);
        for (const auto& labels : rig.gmail_thread_labels(op.thread_id)) {
          if (op.kind == "trash") {
            EXPECT_TRUE(labels.contains("TRASH"));
            continue;
          }
          const auto& change = std::get<LabelsOp>(parsed.value().payload);
          for (const auto& label : change.add) EXPECT_TRUE(labels.contains(label)) << label;
          for (const auto& label : change.remove) EXPECT_FALSE(labels.contains(label)) << label;
        }
        continue;
      }
      std::string label = op.kind == "send" ? "SENT" : "DRAFT";
      int at_gmail = rig.gmail_count(op.subject, label);
      if (done) {
        EXPECT_EQ(at_gmail, 1) << "done, so Gmail has it exactly once";
      } else {
        EXPECT_EQ(left->error, in_flight_message(*parse_kind(op.kind)));
        EXPECT_LE(at_gmail, 1) << "never repeated";
      }
    }
  }

  std::mt19937_64 random_;
};

// Each run is a fresh mailbox and store. A run costs about a second or two under the sanitizers, so
// the suite runs a few; VELTRIN_OUTBOX_CRASH_RUNS=100 runs the full proof, and
// VELTRIN_OUTBOX_CRASH_SEED repeats the kill points of a printed seed.
TEST(OutboxCrash, RandomKillsWhileDrainingLoseNothingAndNeverSendTwice) {
  int runs = static_cast<int>(setting("VELTRIN_OUTBOX_CRASH_RUNS", 10));
  std::uint64_t seed = setting("VELTRIN_OUTBOX_CRASH_SEED", std::random_device()());
  std::cout << "random kills: seed " << seed << " (VELTRIN_OUTBOX_CRASH_SEED), " << runs
            << " runs (VELTRIN_OUTBOX_CRASH_RUNS)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  RandomKills kills(seed);
  Tally tally;
  auto started = std::chrono::steady_clock::now();
  for (int run = 0; run < runs && !HasFatalFailure(); ++run) kills.run_once(run, tally);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cout << "random kills: " << tally.runs << " runs checked, " << tally.kills << " killed while draining, "
            << tally.finished_before_kill << " finished before the kill point; " << took.count() << " ms in all, "
            << tally.slowest_run_ms << " ms the slowest run" << std::endl;
  for (const auto& [outcome, count] : tally.outcomes) std::cout << "  " << outcome << ": " << count << std::endl;
  EXPECT_EQ(tally.runs, runs);
  EXPECT_GT(tally.kills, 0) << "no run was killed while draining";
}

}  // namespace
}  // namespace veltrin::outbox
