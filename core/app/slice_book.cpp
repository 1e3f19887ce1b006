/*
 * Batches slice changes into one `slices` payload per turn of the loop. `mark` sets a flag and
 * posts at most one flush to the executor. `flush` raises the version of each marked slice,
 * renders it and emits them together. `snapshot` renders every slice at its current version
 * without raising any. A shared pointer to the book, nulled in the destructor, lets a posted flush
 * see that the book is gone.
 */
#include "core/app/slice_book.h"

#include <boost/asio/post.hpp>

namespace veltrin::app {

std::string_view slice_name(Slice slice) {
  static constexpr std::array<std::string_view, kSliceCount> kNames = {
      "boot",   "appearance", "nav",      "list",   "thread", "counts",   "toast",      "dialogs", "overlays", "labels",
      "identity", "accounts", "alerts", "status", "settings", "actions", "listCursor", "reply",   "compose"};
  // Names are in enum order, indexed by the enum value. A new slice needs a name here and a larger
  // `kSliceCount`.
  return kNames[static_cast<std::size_t>(slice)];
}

SliceBook::SliceBook(boost::asio::any_io_executor executor, Render render)
    : executor_(std::move(executor)), render_(std::move(render)), self_(std::make_shared<SliceBook*>(this)) {
  // Version 1 is the state before any change, so a page holding nothing (0) takes the snapshot.
  versions_.fill(1);
}

SliceBook::~SliceBook() {
  *self_ = nullptr;
}

void SliceBook::mark(Slice slice) {
  marked_[static_cast<std::size_t>(slice)] = true;
  // Later marks in the same turn only set flags; the one posted flush takes them all.
  if (flush_posted_) return;
  flush_posted_ = true;
  boost::asio::post(executor_, [self = self_] {
    if (*self != nullptr) (*self)->flush();
  });
}

void SliceBook::flush() {
  // Cleared first, so a mark made while rendering posts another flush.
  flush_posted_ = false;
  nlohmann::json slices = nlohmann::json::object();
  for (std::size_t index = 0; index < kSliceCount; ++index) {
    if (!marked_[index]) continue;
    marked_[index] = false;
    ++versions_[index];
    const auto slice = static_cast<Slice>(index);
    slices[std::string(slice_name(slice))] = {{"v", versions_[index]}, {"value", render_(slice)}};
  }
  // A flush with nothing marked, such as the posted one after a direct `flush()`, emits nothing
  // and counts no event.
  if (slices.empty()) return;
  ++events_sent_;
  // Versions advance even with no emitter set, so those changes are not resent; a snapshot carries
  // them.
  if (emit_) emit_(nlohmann::json{{"slices", std::move(slices)}});
}

nlohmann::json SliceBook::snapshot() const {
  nlohmann::json slices = nlohmann::json::object();
  for (std::size_t index = 0; index < kSliceCount; ++index) {
    const auto slice = static_cast<Slice>(index);
    slices[std::string(slice_name(slice))] = {{"v", versions_[index]}, {"value", render_(slice)}};
  }
  return nlohmann::json{{"slices", std::move(slices)}};
}

}  // namespace veltrin::app
