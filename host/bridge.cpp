/*
 * Parses page frames, answers `ready` itself and sends every other call to its command-table
 * handler on the thread its spec names. Each handler path ends in a `Finish` callback that turns
 * the `Result` into an ok or err frame for the caller's `Send`. `mutex_` guards the listeners, the
 * ready callback, the event observer and the task owner. The ready callback, observer and owner
 * are copied out under the lock and called after it is released.
 */
#include "host/bridge.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace veltrin::host {
namespace {

// Handlers report failures as values; an exception escaping one is a fault, answered rather than
// allowed to take the thread down.
Result<Json> call_guarded(const BlockingHandler& handler, const Json& arguments) {
  try {
    // Exceptions derived from `std::exception` become an err result; other exception types are not
    // caught here.
    return handler(arguments);
  } catch (const std::exception& error) {
    return Error(std::string("internal error: ") + error.what());
  }
}

}  // namespace

std::string ok_frame(const Json& id, const Json& value) {
  // With an indent of -1 the frame is one line. The `replace` handler writes invalid UTF-8 as
  // U+FFFD instead of throwing during `dump`.
  return Json{{"id", id}, {"ok", value}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_frame(const Json& id, std::string_view message) {
  return Json{{"id", id}, {"err", message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_frame(std::string_view event, const Json& payload) {
  return Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Bridge::Bridge(const CommandTable& table, CoreLoop& loop, PostToMain post_to_main)
    : table_(table), loop_(loop), post_to_main_(std::move(post_to_main)) {}

void Bridge::receive(std::string_view frame, const Send& reply) {
  // An oversized frame is dropped without a reply, since no id has been read yet to answer.
  if (frame.size() > kMaxFrameBytes) return;
  // With exceptions off, a parse error yields a discarded value instead of throwing.
  Json message = Json::parse(frame, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return;
  auto id = message.find("id");
  // Without a numeric id a reply could not be matched to its call, so the frame is dropped.
  if (id == message.end() || !id->is_number()) return;
  Json request_id = *id;

  auto call = message.find("call");
  if (call == message.end() || !call->is_string()) {
    reply(error_frame(request_id, "malformed frame: \"call\" must be a text"));
    return;
  }
  Json arguments = Json::object();
  // A missing or null `args` becomes an empty object; any other value goes to the argument check
  // unchanged.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) arguments = *args;
  const std::string& name = call->get_ref<const std::string&>();

  // `ready` is answered before the table lookup, so a table entry named `ready` could never be
  // reached.
  if (name == "ready") {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      // The callback is called outside the lock, so it can call `on_ready` or `emit` without
      // deadlocking on the non-recursive mutex.
      callback = ready_callback_;
    }
    if (callback) callback();
    reply(ok_frame(request_id, nullptr));
    return;
  }

  auto entry = table_.find(name);
  if (!entry) {
    reply(error_frame(request_id, "command " + name + " not found"));
    return;
  }
  if (auto refusal = check_arguments(*entry->spec, arguments)) {
    reply(error_frame(request_id, *refusal));
    return;
  }
  // `reply` is copied into the finish callback because the handler may finish after `receive` has
  // returned.
  run(*entry, std::move(arguments), [reply, request_id](Result<Json> result) {
    reply(result.ok() ? ok_frame(request_id, result.value()) : error_frame(request_id, result.error().message()));
  });
}

void Bridge::run(const CommandTable::Entry& entry, Json arguments, Finish finish) {
  // The posted calls capture this reference, so the table's handler must still exist when they
  // run. `std::get` needs a `BlockingHandler` in the main-thread and pool cases.
  const Handler& handler = *entry.handler;
  switch (entry.spec->runs_on) {
    case RunsOn::kMainThread: {
      auto call = [&handler, arguments = std::move(arguments), finish = std::move(finish)] {
        finish(call_guarded(std::get<BlockingHandler>(handler), arguments));
      };
      post_to_main_(std::move(call));
      return;
    }
    case RunsOn::kBlockingPool: {
      auto call = [&handler, arguments = std::move(arguments), finish = std::move(finish)] {
        finish(call_guarded(std::get<BlockingHandler>(handler), arguments));
      };
      boost::asio::post(loop_.pool(), std::move(call));
      return;
    }
    case RunsOn::kCoreLoop: {
      // A named coroutine object rather than a lambda inside co_spawn's argument list: g++ 12
      // mishandles by-value captures of lambdas written inside co_await expressions.
      auto call = [](const AsyncHandler& async_handler, Json arguments, Finish finish) -> Task<void> {
        Result<Json> result = Error("internal error");
        try {
          // Exceptions from the handler or anything it awaits become an err reply instead of
          // escaping the detached coroutine.
          result = co_await async_handler(std::move(arguments));
        } catch (const std::exception& error) {
          result = Error(std::string("internal error: ") + error.what());
        }
        finish(std::move(result));
      };
      auto work = call(std::get<AsyncHandler>(handler), std::move(arguments), std::move(finish));
      TaskOwner owner;
      {
        std::lock_guard lock(mutex_);
        owner = task_owner_;
      }
      if (owner) {
        owner(std::move(work));
      } else {
        // Without an owner the call runs detached, and nothing waits for it at stop.
        boost::asio::co_spawn(loop_.executor(), std::move(work), boost::asio::detached);
      }
      return;
    }
  }
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::string frame = event_frame(event, payload);
  std::function<void(std::string_view)> observer;
  {
    std::lock_guard lock(mutex_);
    // Each `Send` runs while the lock is held, so it must not call `emit`, `add_listener` or
    // `remove_listener` on this bridge.
    for (auto& [listener, send] : listeners_) send(frame);
    observer = event_observer_;
  }
  if (observer) observer(event);
}

void Bridge::observe_events(std::function<void(std::string_view event)> observer) {
  std::lock_guard lock(mutex_);
  event_observer_ = std::move(observer);
}

void Bridge::set_task_owner(TaskOwner owner) {
  std::lock_guard lock(mutex_);
  task_owner_ = std::move(owner);
}

int Bridge::add_listener(Send send) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only increase, so a removed id is not handed out again.
  int listener = next_listener_++;
  listeners_.emplace(listener, std::move(send));
  return listener;
}

void Bridge::remove_listener(int listener) {
  std::lock_guard lock(mutex_);
  // Erasing an unknown id does nothing.
  listeners_.erase(listener);
}

void Bridge::on_ready(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier callback; the bridge holds only one.
  ready_callback_ = std::move(callback);
}

}  // namespace veltrin::host
