/*
 * Turns rows of the `errors` table into the error dialog's text. `read_recent_errors` fetches the
 * newest `kRecentErrorRows` rows by descending id and hands them to `format_recent_errors`. Each
 * entry gets a local time, its scope, a repeat count and a span when the error was folded, then
 * its message. `error_span` writes a duration as seconds, rounded minutes or one-decimal hours.
 */
#include "core/app/recent_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace veltrin::app {
namespace {

std::string local_time_text(std::int64_t ms) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  // The text follows the process's time zone, so the same ms prints differently under another TZ.
  localtime_r(&seconds, &local);
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace

std::string error_span(std::int64_t milliseconds) {
  // Negative spans clamp to zero, and the division truncates: 119999 ms gives "119s".
  const std::int64_t seconds = std::max<std::int64_t>(0, milliseconds) / 1000;
  if (seconds < 120) return std::to_string(seconds) + "s";
  // 149 s is 2.48 minutes and rounds to "2m"; 150 s rounds to "3m"; 3599 s gives "60m".
  if (seconds < 3600) return std::to_string(std::llround(static_cast<double>(seconds) / 60.0)) + "m";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fh", static_cast<double>(seconds) / 3600.0);
  return text;
}

std::string format_recent_errors(const std::vector<store::Row>& rows) {
  if (rows.empty()) return std::string(kNoErrorsText);
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += "\n\n";
    const std::int64_t ts = row.integer("ts");
    out += local_time_text(ts) + " · " + row.text("scope");
    // A null `n` counts as one occurrence, so no "×" part is written.
    const std::int64_t n = row.is_null("n") ? 1 : row.integer("n");
    if (n > 1) out += " · ×" + std::to_string(n);
    // A `first_ts` equal to `ts` means one instant, so no span is written.
    if (!row.is_null("first_ts") && row.integer("first_ts") != ts) {
      out += " over " + error_span(ts - row.integer("first_ts"));
    }
    out += "\n" + row.text("message");
  }
  return out;
}

Task<Result<std::string>> read_recent_errors(store::Store& store) {
  std::vector<store::SqlValue> args = {static_cast<std::int64_t>(kRecentErrorRows)};
  auto read = co_await store.all("SELECT ts, scope, message, n, first_ts FROM errors ORDER BY id DESC LIMIT $1",
                                 std::move(args));
  auto rows = VELTRIN_CO_TRY(std::move(read));
  co_return format_recent_errors(rows);
}

}  // namespace veltrin::app
