// Tasks the program starts on the core loop for callers outside the controller — the page's calls
// through the bridge, mail links handed over by a later launch — kept so that stopping can cancel
// them and wait for them. A task still suspended when the core loop ends (a request in flight, a
// frame holding a reply to the page) would outlive the parts it refers to and leak its frame.
//
// Threading: `start` may be called from any thread; the rest on the core loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "core/base/clock.h"
#include "core/base/core_loop.h"

namespace veltrin::host {

class OwnedTasks {
 public:
  OwnedTasks(boost::asio::any_io_executor executor, Clock& clock);
  OwnedTasks(const OwnedTasks&) = delete;
  OwnedTasks& operator=(const OwnedTasks&) = delete;

  // Runs `work` on the core loop. After `stop` it is dropped unstarted.
  void start(Task<void> work);
  // Cancels every task; nothing starts afterwards.
  void cancel();
  // Answers once the last task has ended, or after `limit`; answers whether all ended.
  Task<bool> wait(std::chrono::milliseconds limit);
  std::size_t running() const { return state_->running.size(); }

 private:
  struct State {
    std::map<std::uint64_t, std::shared_ptr<boost::asio::cancellation_signal>> running;
    std::uint64_t next = 0;
    bool stopping = false;
  };
  static void spawn(boost::asio::any_io_executor executor, std::shared_ptr<State> state, Task<void> work);

  boost::asio::any_io_executor executor_;
  Clock& clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace veltrin::host
