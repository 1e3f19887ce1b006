#include "core/store/busy_retry.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <string>

namespace veltrin::store {

bool is_busy_error(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("database is locked") != std::string::npos ||
         lower.find("database table is locked") != std::string::npos || lower.find("sqlite_busy") != std::string::npos;
}

std::chrono::milliseconds busy_backoff(int attempt) {
  std::int64_t delay = 100;
  for (int step = 1; step < attempt && delay < 4000; ++step) delay *= 2;
  return std::chrono::milliseconds(std::min<std::int64_t>(delay, 4000));
}

std::int64_t SystemStoreClock::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Task<void> SystemStoreClock::sleep(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace veltrin::store
