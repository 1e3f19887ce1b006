/*
 * Runs `run_child` on /bin/sh scripts, on a core loop with two threads, and checks each way a run
 * can end. Scripts that must report a process id get the pid file's path as $0, by overwriting the
 * third argument built by `shell`. The tests about killing read that id back. They then check that
 * no process, zombie included, remains.
 */
#include "host/process/child_process.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/base/testing/temporary_folder.h"
#include "host/process/testing.h"

namespace veltrin::host {
namespace {

using namespace std::chrono_literals;
using testing::pid_from_file;
using testing::process_exists;
using testing::run_on_loop;

// With sh -c, the word after the script becomes $0 and any later words become $1 onward, so tests
// overwrite "child" to hand the script a path.
ChildRequest shell(std::string script) {
  ChildRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", std::move(script), "child"};
  return request;
}

class ChildProcess : public ::testing::Test {
 protected:
  ChildResult run(ChildRequest request) { return run_on_loop(loop_, run_child(std::move(request))); }
  std::filesystem::path pid_file() const { return folder_.path() / "pid"; }

  CoreLoop loop_{2};
  TemporaryFolder folder_;
};

TEST_F(ChildProcess, PassesArgumentsWorkingFolderEnvironmentAndInput) {
  ChildRequest request = shell("pwd; printf '[%s]' \"$@\"; echo; echo \"$ADDED $REPLACED\"; cat");
  // These words reach the script literally: $HOME is not expanded and ";rm -rf x" runs nothing, so
  // no shell parses the argument vector.
  request.arguments.insert(request.arguments.end(), {"two words", "$HOME", ";rm -rf x"});
  request.working_directory = folder_.path();
  request.environment = {{"ADDED", "yes"}, {"REPLACED", "new"}};
  request.standard_input = "from stdin\n";
  ::setenv("REPLACED", "old", 1);
  ChildResult result = run(std::move(request));
  ::unsetenv("REPLACED");

  ASSERT_EQ(result.end, ChildEnd::kExited) << result.failure;
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.standard_output, std::filesystem::canonical(folder_.path()).string() +
                                        "\n[two words][$HOME][;rm -rf x]\nyes new\nfrom stdin\n");
}

TEST_F(ChildProcess, ReportsExitCodesSignalsAndStartFailures) {
  ChildResult failed = run(shell("echo oops >&2; exit 3"));
  EXPECT_EQ(failed.end, ChildEnd::kExited);
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.standard_error, "oops\n");

  // The shell sends SIGKILL to itself, which still counts as kExited, with exit code -1.
  ChildResult killed = run(shell("kill -9 $$"));
  EXPECT_EQ(killed.end, ChildEnd::kExited);
  EXPECT_FALSE(killed.success);
  EXPECT_EQ(killed.exit_code, -1);

  ChildRequest missing_request;
  missing_request.program = folder_.path() / "no-such-program";
  ChildResult missing = run(std::move(missing_request));
  EXPECT_EQ(missing.end, ChildEnd::kStartFailed);
  // The start failure carries strerror's text for ENOENT.
  EXPECT_EQ(missing.failure, "No such file or directory");
}

TEST_F(ChildProcess, TimeOutKillsTheChildAndItsWholeGroup) {
  // The shell leaves a grandchild behind that holds the output pipe open.
  ChildRequest request = shell("sleep 100 & echo $! > \"$0\"; exec sleep 100");
  // The background sleep stays in the child's group, so only a group kill ends it. process_running
  // is used because the reparented grandchild may linger as a zombie.
  request.arguments[2] = pid_file().string();
  request.time_limit = 300ms;
  ChildResult result = run(std::move(request));

  EXPECT_EQ(result.end, ChildEnd::kTimedOut);
  long grandchild = pid_from_file(pid_file());
  ASSERT_GT(grandchild, 0);
  // The grandchild was sent SIGKILL before the call returned; its death may lag a moment.
  for (int attempt = 0; attempt < 100 && testing::process_running(grandchild); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(testing::process_running(grandchild));
}

TEST_F(ChildProcess, AChildThatNeverReadsItsInputCannotDeadlockTheHost) {
  ChildRequest ignoring = shell("exec sleep 100");
  // 4 MiB is more than a pipe holds, so the write stays pending until the 300 ms limit ends the
  // run.
  ignoring.standard_input = std::string(4 << 20, 'x');
  ignoring.time_limit = 300ms;
  EXPECT_EQ(run(std::move(ignoring)).end, ChildEnd::kTimedOut);

  // One that exits without reading: the failed write is ignored and its exit decides.
  ChildRequest leaving = shell("echo bye");
  leaving.standard_input = std::string(4 << 20, 'x');
  ChildResult left = run(std::move(leaving));
  EXPECT_EQ(left.end, ChildEnd::kExited);
  EXPECT_TRUE(left.success);
  EXPECT_EQ(left.standard_output, "bye\n");
}

TEST_F(ChildProcess, OutputBeyondTheCapEndsTheRunAndKillsTheChild) {
  // head would write 20,000,000 bytes; the run must stop at 1 MiB and leave no process behind.
  ChildRequest request = shell("echo $$ > \"$0\"; exec head -c 20000000 /dev/zero");
  request.arguments[2] = pid_file().string();
  request.output_cap = 1 << 20;
  ChildResult result = run(std::move(request));

  EXPECT_EQ(result.end, ChildEnd::kOutputCapped);
  EXPECT_EQ(result.standard_output.size(), 1u << 20);
  EXPECT_FALSE(process_exists(pid_from_file(pid_file())));
}

TEST_F(ChildProcess, AFloodOnStandardErrorIsDrainedButOnlyTheCapKept) {
  // Five million bytes on standard error would fill an undrained pipe, and "done" is only printed
  // after head finishes.
  ChildRequest request = shell("head -c 5000000 /dev/zero >&2; echo done");
  request.error_cap = 8192;
  ChildResult result = run(std::move(request));
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(result.standard_output, "done\n");
  EXPECT_EQ(result.standard_error.size(), 8192u);
}

TEST_F(ChildProcess, AChildThatClosesItsOutputButStaysIsKilledAtTheExitLimit) {
  // exec closes both outputs while sleep keeps running. Standard output therefore ends after
  // "partial", and only the 200 ms exit limit can end the run.
  ChildRequest request = shell("echo partial; echo $$ > \"$0\"; exec sleep 100 >&- 2>&-");
  request.arguments[2] = pid_file().string();
  request.time_limit = 30s;
  request.exit_limit = 200ms;
  ChildResult result = run(std::move(request));
  EXPECT_EQ(result.end, ChildEnd::kWouldNotExit);
  EXPECT_FALSE(process_exists(pid_from_file(pid_file())));
}

Task<void> wait_for_file(std::filesystem::path file) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Waits for a non-empty file because the shell creates it before the id is written into it.
  while (!std::filesystem::exists(file) || std::filesystem::file_size(file) == 0) {
    timer.expires_after(5ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

TEST_F(ChildProcess, ACancelledCallKillsTheChild) {
  using boost::asio::experimental::awaitable_operators::operator||;
  ChildRequest request = shell("echo $$ > \"$0\"; exec sleep 100");
  request.arguments[2] = pid_file().string();
  auto race = [&]() -> Task<bool> {
    // Index 1 means wait_for_file won, so the still-running run_child was cancelled by the race.
    auto outcome = co_await (run_child(std::move(request)) || wait_for_file(pid_file()));
    co_return outcome.index() == 1;
  };
  auto raced = race();
  EXPECT_TRUE(run_on_loop(loop_, std::move(raced))) << "the child ended before the call was cancelled";
  EXPECT_FALSE(process_exists(pid_from_file(pid_file())));
}

}  // namespace
}  // namespace veltrin::host
