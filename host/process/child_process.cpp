/*
 * Starts a child with posix_spawn as the leader of its own process group, connected by
 * close-on-exec pipes. Four coroutines then run together on the awaiting executor: an input
 * writer, an output reader, an error reader and an exit watcher. They are raced against a
 * watchdog, and all of them share one `Run` record. The output reader stops the run at the cap and
 * re-arms the watchdog when output closes. `run_child` then picks the outcome in a fixed order:
 * expiry, cap, read failure, wait failure, exit status. The `Child` guard kills the group and
 * reaps it on every way out, cancellation included.
 */
#include "host/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace veltrin::host {
namespace {

namespace asio = boost::asio;
using asio::experimental::awaitable_operators::operator&&;
using asio::experimental::awaitable_operators::operator||;
using Clock = std::chrono::steady_clock;
// Awaited operations hand back their error code in a tuple instead of throwing, so each coroutine
// checks errors itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string os_text(int error) {
  return std::strerror(error);
}

// A pipe whose two ends close on destruction unless released.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  int open() {
    int ends[2];
    // O_CLOEXEC is set in the same call that creates the pipe; the spawn's dup2 actions produce
    // standard descriptors without it.
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    read_end = ends[0];
    write_end = ends[1];
    return 0;
  }
  // Leaves -1 behind so the destructor no longer closes the end that was handed out.
  static int release(int& end) { return std::exchange(end, -1); }
};

// The started child. Until it is reaped, destroying this kills the child's process group and reaps
// the child, whatever path left the call.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() { kill_and_reap(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  void kill_group() {
    // A negative pid signals every process in the group the child leads, including descendants
    // still holding its pipes; the next call signals the child itself.
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  void kill_and_reap() {
    if (reaped_) return;
    kill_group();
    int status = 0;
    // Only EINTR is retried; any other failure still marks the child reaped, so the destructor
    // never waits twice.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // Non-blocking; true once the child has been reaped (or cannot be waited for: see `wait_error`).
  bool try_reap() {
    if (reaped_) return true;
    int status = 0;
    pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    // 0 from a WNOHANG wait means the child is still running.
    if (waited == 0) return false;
    reaped_ = true;
    // A failed wait counts as reaped so the polling loop ends; `run_child` reports its errno as a
    // failure.
    if (waited < 0) {
      wait_error_ = errno;
    } else {
      status_ = status;
    }
    return true;
  }
  int wait_error() const { return wait_error_; }
  int status() const { return status_; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int wait_error_ = 0;
  int status_ = 0;
};

// Copies `environ` without any entry whose name equals an addition, then appends the additions.
// With PATH=/bin inherited and the addition {"PATH","/x"}, the old entry is dropped and PATH=/x is
// appended. PATHS=1 is kept, because the character after "PATH" is not '='.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : additions) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') replaced = true;
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
  return entries;
}

struct Started {
  int error = 0;
  pid_t pid = -1;
  int input = -1;  // -1 when standard input is the null device
  int output = -1;
  int error_output = -1;
};

// Starts the child with posix_spawn. Every pipe end is created close-on-exec, so a child started
// at the same moment by another thread never inherits this child's pipes.
Started spawn_child(const ChildRequest& request) {
  Started started;
  Pipe input, output, error_output;
  // Without standard input no pipe is made; the child's input is opened on /dev/null instead.
  if (request.standard_input) {
    if (int error = input.open()) return {.error = error};
  }
  if (int error = output.open()) return {.error = error};
  if (int error = error_output.open()) return {.error = error};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.standard_input) {
    posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error_output.write_end, STDERR_FILENO);
  if (request.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory->c_str());
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // SIGPIPE is reset to its default because the host ignores it, and an ignored disposition
  // survives exec. The mask is emptied so the child starts with no blocked signals. Group 0 makes
  // the child lead a new group whose id is its pid.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The char pointers point into `arguments` and `environment`, so both vectors must stay
  // unchanged until posix_spawn returns.
  std::vector<std::string> arguments;
  arguments.push_back(request.program.string());
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  auto environment = child_environment(request.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int error = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno; the Pipe destructors close
  // every end.
  if (error != 0) return {.error = error};

  started.pid = pid;
  // Only the parent's ends are released. The child's ends close with the Pipes, so the readers see
  // EOF once the child and its descendants close theirs.
  if (request.standard_input) started.input = Pipe::release(input.write_end);
  started.output = Pipe::release(output.read_end);
  started.error_output = Pipe::release(error_output.read_end);
  return started;
}

// Everything one run shares between its concurrent parts.
struct Run {
  Run(asio::any_io_executor executor, const ChildRequest& request, Child& child)
      : request(request), child(child), input(executor), output(executor), error_output(executor), timer(executor) {}

  const ChildRequest& request;
  Child& child;
  asio::posix::stream_descriptor input;
  asio::posix::stream_descriptor output;
  asio::posix::stream_descriptor error_output;
  asio::steady_timer timer;
  Clock::time_point output_closed_at;
  bool output_closed = false;
  bool capped = false;
  // Set only by the watchdog; when present it decides the outcome ahead of everything collected.
  std::optional<ChildEnd> expired;
  std::string failure;
  std::string standard_output;
  std::string standard_error;
};

Task<void> write_input(Run& run) {
  // Not open when the request had no standard input.
  if (!run.input.is_open()) co_return;
  // A child that exits without reading everything makes this fail; its exit tells the story.
  co_await asio::async_write(run.input, asio::buffer(*run.request.standard_input), kTuple);
  // Closing gives the child EOF on its input, which a reader such as cat needs before it can
  // finish.
  boost::system::error_code ignored;
  run.input.close(ignored);
}

Task<void> read_output(Run& run) {
  std::array<char, 65536> chunk;
  std::size_t cap = run.request.output_cap;
  for (;;) {
    auto [error, count] = co_await run.output.async_read_some(asio::buffer(chunk), kTuple);
    run.standard_output.append(chunk.data(), count);
    // With a 1 MiB cap, the 17th 64 KiB chunk brings the text to 1 MiB + 65536 bytes. The text is
    // cut back to exactly 1 MiB, the group is killed, and the loop leaves as if the output had
    // closed.
    if (run.standard_output.size() > cap) {
      run.standard_output.resize(cap);
      run.capped = true;
      run.child.kill_group();
      break;
    }
    if (error == asio::error::eof) break;
    if (error) {
      // operation_aborted comes from the descriptor being cancelled when the race ends, so it is
      // not recorded as a failure.
      if (error != asio::error::operation_aborted) run.failure = error.message();
      co_return;
    }
  }
  run.output_closed = true;
  run.output_closed_at = Clock::now();
  // Wakes the watchdog so that it switches to the exit limit.
  run.timer.cancel();
}

Task<void> read_error_output(Run& run) {
  std::array<char, 4096> chunk;
  for (;;) {
    auto [error, count] = co_await run.error_output.async_read_some(asio::buffer(chunk), kTuple);
    // Reading goes on at the cap with zero room, so the child never blocks on a full pipe. With a
    // cap of 8192, 6000 bytes already kept and a 4096-byte chunk, 2192 bytes are kept.
    std::size_t room = run.request.error_cap - std::min(run.request.error_cap, run.standard_error.size());
    run.standard_error.append(chunk.data(), std::min(room, count));
    if (error) co_return;
  }
}

Task<void> wait_for_exit(Run& run) {
  // A process descriptor becomes readable when the child exits, so the reap that follows does not
  // block.
  int process_descriptor = static_cast<int>(::syscall(SYS_pidfd_open, run.child.pid(), 0));
  if (process_descriptor >= 0) {
    asio::posix::stream_descriptor watcher(co_await asio::this_coro::executor, process_descriptor);
    auto [error] = co_await watcher.async_wait(asio::posix::stream_descriptor::wait_read, kTuple);
    if (error) co_return;
    run.child.try_reap();
    co_return;
  }
  // Without process descriptors (old kernels) the exit is polled.
  asio::steady_timer poll(co_await asio::this_coro::executor);
  while (!run.child.try_reap()) {
    poll.expires_after(std::chrono::milliseconds(10));
    auto [error] = co_await poll.async_wait(kTuple);
    if (error) co_return;
  }
}

// Ends the run when a limit expires. It sleeps until the output deadline; once the output has
// closed, the reader wakes it and it sleeps until the exit deadline instead.
Task<void> watchdog(Run& run, Clock::time_point output_deadline) {
  for (;;) {
    Clock::time_point deadline = output_deadline;
    // With time_limit 30 s and exit_limit 200 ms, output closing 1 s in moves the deadline from
    // start + 30 s to start + 1.2 s.
    if (run.output_closed && run.request.exit_limit) deadline = run.output_closed_at + *run.request.exit_limit;
    run.timer.expires_at(deadline);
    co_await run.timer.async_wait(kTuple);
    // Cancellation of this coroutine by the `||` race ends it here; the reader's timer.cancel does
    // not, and only wakes it.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    // Woken early by the reader: loop round to compute the exit deadline.
    if (Clock::now() < deadline) continue;
    // Without exit_limit the one deadline covers both closing the output and exiting, so its
    // expiry is a time-out.
    run.expired = run.output_closed && run.request.exit_limit ? ChildEnd::kWouldNotExit : ChildEnd::kTimedOut;
    co_return;
  }
}

Clock::time_point deadline_after(const std::optional<std::chrono::milliseconds>& limit) {
  // No limit gives a deadline the timer never reaches.
  if (!limit) return Clock::time_point::max();
  return Clock::now() + *limit;
}

}  // namespace

Task<ChildResult> run_child(ChildRequest request) {
  static std::once_flag ignore_broken_pipes;
  // The ignored disposition is process-wide and set only once, before any child can close its
  // input.
  std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });

  Clock::time_point output_deadline = deadline_after(request.time_limit);
  Started started = spawn_child(request);
  if (started.error != 0) {
    ChildResult failed;
    failed.end = ChildEnd::kStartFailed;
    failed.failure = os_text(started.error);
    co_return failed;
  }

  Child child(started.pid);
  Run run(co_await asio::this_coro::executor, request, child);
  if (started.input >= 0) run.input.assign(started.input);
  run.output.assign(started.output);
  run.error_output.assign(started.error_output);

  // `&&` runs all four activities together until all finish; `||` cancels the still-running side
  // as soon as the other ends.
  auto activities = write_input(run) && read_output(run) && read_error_output(run) && wait_for_exit(run);
  co_await (std::move(activities) || watchdog(run, output_deadline));

  ChildResult result;
  // An expired limit discards whatever output was collected.
  if (run.expired) {
    child.kill_and_reap();
    result.end = *run.expired;
    co_return result;
  }
  // Read before kill_and_reap, which always marks the child reaped; it tells whether the exit was
  // seen during the run.
  bool exited = child.reaped();
  child.kill_and_reap();
  result.standard_output = std::move(run.standard_output);
  result.standard_error = std::move(run.standard_error);
  if (run.capped) {
    result.end = ChildEnd::kOutputCapped;
    co_return result;
  }
  if (!run.failure.empty()) {
    result.end = ChildEnd::kFailed;
    result.failure = run.failure;
    co_return result;
  }
  // A child not reaped during the run, for example after its descriptor wait failed, is reported
  // with ECHILD's text.
  if (!exited || child.wait_error() != 0) {
    result.end = ChildEnd::kFailed;
    result.failure = os_text(exited ? child.wait_error() : ECHILD);
    co_return result;
  }
  result.end = ChildEnd::kExited;
  int status = child.status();
  // A child ended by a signal gets exit_code -1 and success false.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  co_return result;
}

}  // namespace veltrin::host
