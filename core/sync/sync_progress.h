// The sync's progress record, one per interface process, and its subscribers (the status chip).
// Every change calls every subscriber with the whole record. Also the status chip's text.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace veltrin::sync {

struct SyncProgress {
  bool indexing = false;   // a backfill run is active
  std::int64_t done = 0;   // ids listed so far
  std::int64_t total = 0;  // the mailbox's messagesTotal
  std::optional<std::string> note;
  std::optional<std::string> error;
  std::optional<std::int64_t> lastOk;  // epoch ms of the last successful cycle
  bool operator==(const SyncProgress&) const = default;
};

class ProgressPublisher {
 public:
  using Subscriber = std::function<void(const SyncProgress&)>;

  const SyncProgress& current() const { return progress_; }
  // Applies `change` to the record and calls every subscriber.
  void publish(const std::function<void(SyncProgress&)>& change);
  // Returns the action that unsubscribes.
  std::function<void()> subscribe(Subscriber subscriber);

 private:
  SyncProgress progress_;
  std::map<std::uint64_t, Subscriber> subscribers_;
  std::uint64_t next_id_ = 0;
};

// What the controller may lay over the chip's own text.
struct StatusOverrides {
  std::optional<std::string> sorting_off_notice;
  std::optional<std::string> status_line;
};

// The status chip's text at `now_ms`.
std::string status_text(const SyncProgress& progress, const StatusOverrides& overrides, std::int64_t now_ms);

}  // namespace veltrin::sync
