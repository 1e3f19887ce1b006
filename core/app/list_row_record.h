// The record of a list row as the `list` slice sends it. A list of 200 rows goes to the page
// whenever the list changes, so each row carries only what the rows draw: a field at its default
// is left out (the page's mirror puts the default back, state.ts), the snippet is cut to what one
// line of a row shows, and the columns the controller keeps for itself (urgency, follow-up time,
// snooze label, woken) stay behind. The open thread's row is sent whole in the `thread` slice.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace veltrin::app {

// Characters of the snippet a list row carries.
inline constexpr std::size_t kListSnippetCharacters = 100;

// The short record of `row` (a `ListRow::value`, see interface_state.h).
nlohmann::json list_row_record(const nlohmann::json& row);

}  // namespace veltrin::app
