#include "core/sync/sync_progress.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/sync/sync_rules.h"

namespace veltrin::sync {

void ProgressPublisher::publish(const std::function<void(SyncProgress&)>& change) {
  change(progress_);
  // A subscriber may unsubscribe itself while being called: walk a copy.
  std::vector<Subscriber> called;
  for (const auto& [id, subscriber] : subscribers_) called.push_back(subscriber);
  for (const auto& subscriber : called) subscriber(progress_);
}

std::function<void()> ProgressPublisher::subscribe(Subscriber subscriber) {
  const std::uint64_t id = next_id_++;
  subscribers_.emplace(id, std::move(subscriber));
  return [this, id] { subscribers_.erase(id); };
}

std::string status_text(const SyncProgress& progress, const StatusOverrides& overrides, std::int64_t now_ms) {
  auto minutes_since_ok = [&] { return std::max<std::int64_t>(0, (now_ms - *progress.lastOk) / 60'000); };
  if (progress.error) {
    if (!progress.lastOk) return "Offline";
    return "Offline · last updated " + std::to_string(minutes_since_ok()) + "m ago";
  }
  if (overrides.sorting_off_notice) return *overrides.sorting_off_notice;
  if (progress.indexing) {
    std::string text = "Building your index · " + with_thousands_separators(progress.done);
    if (progress.done > 0 && progress.total > 0) {
      const auto percent = std::min<std::int64_t>(
          100, std::llround(static_cast<double>(progress.done) / static_cast<double>(progress.total) * 100.0));
      text += " · " + std::to_string(percent) + "%";
    }
    return text;
  }
  if (overrides.status_line) return *overrides.status_line;
  if (!progress.lastOk) return "Checking for new mail";
  const std::int64_t minutes = minutes_since_ok();
  if (minutes < 1) return "Updated just now";
  return "Updated " + std::to_string(minutes) + "m ago";
}

}  // namespace veltrin::sync
