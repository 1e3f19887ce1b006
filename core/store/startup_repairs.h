// One-time repairs run at start, after the settings have loaded. Each repair has a gate key in
// `kv` and a stamp: it runs when the stored value differs from the stamp, and stores the stamp
// only when all its statements succeeded, so a failed repair runs again at the next start. A
// stamp built from a list (the dead keys, the purged scopes) reruns the repair when the list grows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/local_store.h"

namespace veltrin::store {

struct StartupRepair {
  std::string gate;
  std::string stamp;
  std::vector<Statement> statements;
  std::optional<std::string> scope;  // where a failure is logged, if anywhere
};

// Error-log scopes of removed diagnostics whose rows are purged.
inline constexpr std::string_view kPurgedErrorScopes[] = {"frame"};

std::vector<StartupRepair> startup_repairs(const std::vector<std::string_view>& dead,
                                           std::span<const std::string_view> purged_scopes);
// The repairs with today's dead keys and purged scopes.
std::vector<StartupRepair> startup_repairs();

Task<void> runStartupRepairs(Store& store, std::vector<StartupRepair> repairs);

}  // namespace veltrin::store
