#include "core/base/core_loop.h"

namespace veltrin {

CoreLoop::CoreLoop(unsigned pool_threads)
    : work_(boost::asio::make_work_guard(context_)), pool_(pool_threads), loop_thread_([this] { context_.run(); }) {}

CoreLoop::~CoreLoop() {
  stop();
}

void CoreLoop::stop() {
  work_.reset();
  context_.stop();
  if (loop_thread_.joinable()) loop_thread_.join();
  pool_.stop();
  pool_.join();
}

}  // namespace veltrin
