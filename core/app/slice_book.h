// The published side of the interface state: named slices, each with a version that grows by one
// with every change the page is told about. Code that changes a part of the state marks its slice;
// the changed slices go out together in one `state` event when the current turn of the core loop
// is over, so a burst of changes costs the page one event, never one per field.
//
// Threading: core loop only. The emitter is called on the core loop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace veltrin::app {

enum class Slice {
  kBoot,
  kAppearance,
  kNav,
  kList,
  kThread,
  kCounts,
  kToast,
  kDialogs,
  kOverlays,
  kLabels,
  kIdentity,
  kAccounts,
  kAlerts,
  kStatus,
  kSettings,
  kActions,
  // The cursor and the selection: apart from `list` so that a cursor move sends a few bytes.
  kListCursor,
  kReply,
  kCompose,
};
inline constexpr std::size_t kSliceCount = 19;
std::string_view slice_name(Slice slice);

class SliceBook {
 public:
  using Render = std::function<nlohmann::json(Slice)>;
  using Emit = std::function<void(const nlohmann::json& payload)>;

  SliceBook(boost::asio::any_io_executor executor, Render render);
  ~SliceBook();

  // Where `state` payloads go; nothing is sent until one is set.
  void set_emitter(Emit emit) { emit_ = std::move(emit); }

  // Notes that the slice changed; it goes out after this turn of the loop.
  void mark(Slice slice);
  // Sends the marked slices now (the loop does this by itself after the turn).
  void flush();
  // Every slice with its current version: `{"slices": {"<name>": {"v": n, "value": …}}}`.
  nlohmann::json snapshot() const;
  std::uint64_t version(Slice slice) const { return versions_[static_cast<std::size_t>(slice)]; }
  // Payloads sent so far (tests read the last one).
  std::uint64_t events_sent() const { return events_sent_; }

 private:
  boost::asio::any_io_executor executor_;
  Render render_;
  Emit emit_;
  std::array<std::uint64_t, kSliceCount> versions_{};
  std::array<bool, kSliceCount> marked_{};
  bool flush_posted_ = false;
  std::uint64_t events_sent_ = 0;
  // Lets a posted flush see that the book is gone.
  std::shared_ptr<SliceBook*> self_;
};

}  // namespace veltrin::app
