// The command palette's own records: for each palette command that has an action of its own, the
// action record it runs. This table is the one source; the interface's copy
// (ui/src/keys/palette-records.ts) is written from it by the palette_records program, and a test
// fails when the two differ. Plain data, no state: usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrin::app {

// The record palette command `id` runs, or nothing when it has none of its own (log, triage,
// update, restart are run by the controller itself, or not yet).
std::optional<nlohmann::json> palette_own_record(std::string_view id);

// The text of ui/src/keys/palette-records.ts.
std::string palette_records_typescript();

}  // namespace veltrin::app
