// One-at-a-time turns per thread id on the core loop. Two rebuilds of one thread must not
// interleave (the later read could be written first); rebuilds of different threads may. A turn
// is held by a `Turn` object and passed on, in arrival order, when it is destroyed.
//
// Threading: core loop only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "core/base/core_loop.h"

namespace veltrin::sync {

class ThreadChains {
 public:
  class Turn {
   public:
    Turn(ThreadChains* chains, std::string thread_id) : chains_(chains), thread_id_(std::move(thread_id)) {}
    Turn(Turn&& other) noexcept : chains_(other.chains_), thread_id_(std::move(other.thread_id_)) {
      other.chains_ = nullptr;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (chains_) chains_->pass_on(thread_id_);
    }

   private:
    ThreadChains* chains_;
    std::string thread_id_;
  };

  // Waits until no earlier turn of `thread_id` is held, then holds it.
  Task<Turn> take(std::string thread_id);
  // Whether any turn of `thread_id` is held or waited for.
  bool busy(const std::string& thread_id) const { return chains_.contains(thread_id); }

 private:
  struct Waiter {
    std::shared_ptr<boost::asio::steady_timer> timer;
    std::shared_ptr<bool> granted;
  };
  // Per thread: the turn is held while an entry exists; waiters queue behind it.
  void pass_on(const std::string& thread_id);
  std::map<std::string, std::deque<Waiter>> chains_;
};

}  // namespace veltrin::sync
