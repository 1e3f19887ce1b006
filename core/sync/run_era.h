// The run era: the account epoch a piece of sync work began in. Before each store write and at a
// few named points a run checks that its era is still current; once the account has changed it
// writes nothing more, leaves one line in the log file under `sync:era`, and ends quietly with
// the store's account-changed error, which the entry points swallow.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/result.h"
#include "core/store/local_store.h"

namespace veltrin::sync {

inline constexpr std::string_view kEraScope = "sync:era";

class RunEra {
 public:
  explicit RunEra(store::Store& store)
      : store_(&store), began_in_(store.accountEpoch()), reported_(std::make_shared<bool>(false)) {}

  std::int64_t epoch() const { return began_in_; }
  bool current() const { return store_->accountEpoch() == began_in_; }
  // Ok while the era is current. Otherwise writes the log line (once per run, copies share it)
  // and answers the account-changed error.
  Result<void> check() const;
  store::AccountScope scope() const { return store::AccountScope(*store_, began_in_); }

 private:
  store::Store* store_;
  std::int64_t began_in_;
  std::shared_ptr<bool> reported_;
};

}  // namespace veltrin::sync
