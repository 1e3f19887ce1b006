#include "core/sync/run_era.h"

#include "core/sync/sync_rules.h"

namespace veltrin::sync {

Result<void> RunEra::check() const {
  if (current()) return {};
  if (!*reported_) {
    *reported_ = true;
    store_->logFile(std::string(kEraScope), era_dropped_line(began_in_, store_->accountEpoch()));
  }
  return store::AccountChangedError();
}

}  // namespace veltrin::sync
