// "Show recent errors": the error log's newest rows as the error dialog shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/store/local_store.h"

namespace veltrin::app {

inline constexpr int kRecentErrorRows = 50;
inline constexpr std::string_view kNoErrorsText = "No errors recorded.";

// How long a folded error went on, from its first to its last time: "12s" below two minutes,
// "5m" below an hour (rounded minutes), else "1.5h".
std::string error_span(std::int64_t milliseconds);

// Rows of the `errors` table, newest first, as one text: each "<local date and time> · <scope>",
// " · ×<n>" when it happened more than once, " over <span>" when its first and last times
// differ, then the message on the next line; entries apart by a blank line.
std::string format_recent_errors(const std::vector<store::Row>& rows);

// The 50 newest rows of the store's error log, formatted.
Task<Result<std::string>> read_recent_errors(store::Store& store);

}  // namespace veltrin::app
