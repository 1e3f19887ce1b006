#include "core/store/busy_retry.h"

#include <algorithm>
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

}  // namespace veltrin::store
