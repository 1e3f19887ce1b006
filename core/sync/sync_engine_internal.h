// Helpers shared by the sync engine's source files. Not part of its interface.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/store/local_store.h"

namespace veltrin::sync::internal {

// An entry point whose era ended answers `fallback`: the run ended quietly.
template <class T>
Result<T> quiet(Result<T> result, T fallback) {
  if (!result.ok() && store::is_account_changed(result.error())) return fallback;
  return result;
}
inline Result<void> quiet(Result<void> result) {
  if (!result.ok() && store::is_account_changed(result.error())) return {};
  return result;
}

// The ids of a message listing's page, in order.
std::vector<std::string> listed_ids(const nlohmann::json& page);
// A text field of a JSON object, or empty.
std::string json_text(const nlohmann::json& object, const char* key);
// "$1, $2, …, $n".
std::string placeholders(std::size_t count, std::size_t first = 1);
std::vector<store::SqlValue> text_values(const std::vector<std::string>& texts);

}  // namespace veltrin::sync::internal
