// The bridge between the page and the process: JSON frames over one channel, whichever transport
// carries them (the window's script message handler or the served mode's WebSocket).
//
//   page → process  {"id": n, "call": "<name>", "args": {…}}
//   process → page  {"id": n, "ok": <value>} or {"id": n, "err": "<text>"}
//                   {"event": "<name>", "payload": <value>}
//
// Besides the host commands the page may call `ready` (no arguments) once its first render is on
// screen. The frame format is described in docs/bridge.md.
//
// Threading: `receive` and `emit` may be called from any thread. Replies and events are handed to
// the transport's `Send` function, which must itself be safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "host/command_table.h"

namespace veltrin::host {

inline constexpr std::size_t kMaxFrameBytes = 64u * 1024u * 1024u;

class Bridge {
 public:
  using Send = std::function<void(std::string frame)>;
  using PostToMain = std::function<void(std::function<void()>)>;
  // Takes a call's task, from any thread, and runs it on the core loop as a task it owns and winds
  // down at stop (host/owned_tasks.h).
  using TaskOwner = std::function<void(Task<void> work)>;

  Bridge(const CommandTable& table, CoreLoop& loop, PostToMain post_to_main);

  // Handles one frame from the page. A frame that is not JSON, too large, or has no numeric id is
  // dropped; any other malformed frame is answered with an error.
  void receive(std::string_view frame, const Send& reply);

  // Sends an event to every connected page.
  void emit(std::string_view event, const Json& payload);

  int add_listener(Send send);
  void remove_listener(int listener);

  // Called each time a page reports `ready`.
  void on_ready(std::function<void()> callback);

  // Called with the name of every event sent (the menu's included), from the thread that sent it.
  void observe_events(std::function<void(std::string_view event)> observer);

  // Where the calls that run on the core loop go. Without an owner they are started on the loop
  // unowned, and nothing waits for them when the program stops.
  void set_task_owner(TaskOwner owner);

 private:
  using Finish = std::function<void(Result<Json>)>;
  void run(const CommandTable::Entry& entry, Json arguments, Finish finish);

  const CommandTable& table_;
  CoreLoop& loop_;
  PostToMain post_to_main_;
  std::mutex mutex_;  // guards the two members below
  std::map<int, Send> listeners_;
  int next_listener_ = 1;
  std::function<void()> ready_callback_;
  std::function<void(std::string_view)> event_observer_;
  TaskOwner task_owner_;  // guarded by mutex_
};

// Frame builders, shared by the transports and tests.
std::string ok_frame(const Json& id, const Json& value);
std::string error_frame(const Json& id, std::string_view message);
std::string event_frame(std::string_view event, const Json& payload);

}  // namespace veltrin::host
