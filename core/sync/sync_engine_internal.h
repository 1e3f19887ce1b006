// Helpers shared by the sync engine's source files. Not part of its interface.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/store/local_store.h"
#include "core/sync/run_era.h"

namespace veltrin::sync::internal {

// An entry point whose era ended answers `fallback`: the run ended quietly. However it learnt of
// the change (its own check, or a store or request refused for the old account), the era line is
// written once.
template <class T>
Result<T> quiet(const RunEra& era, Result<T> result, T fallback) {
  if (!result.ok() && store::is_account_changed(result.error())) {
    (void)era.check();
    return fallback;
  }
  return result;
}
inline Result<void> quiet(const RunEra& era, Result<void> result) {
  if (!result.ok() && store::is_account_changed(result.error())) {
    (void)era.check();
    return {};
  }
  return result;
}

// The ids of a message listing's page, in order.
std::vector<std::string> listed_ids(const nlohmann::json& page);
std::vector<store::SqlValue> text_values(const std::vector<std::string>& texts);

}  // namespace veltrin::sync::internal
