#include "core/google/compose/attachment_budget.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "core/base/ascii.h"

namespace veltrin::google::compose {

AttachmentBudget attachment_budget(const std::vector<AttachmentRow>& rows, std::int64_t cap) {
  AttachmentBudget budget;
  std::set<std::pair<std::int64_t, std::string>> known;
  for (const auto& row : rows) {
    if (row.inline_part) continue;
    // The same file sent twice in a thread (a reply that kept the attachment) is forwarded once.
    if (!known.insert({row.size, to_ascii_lower(row.mime)}).second) continue;
    if (budget.total + row.size <= cap) {
      budget.total += row.size;
      budget.files.push_back(row);
    } else {
      budget.skipped.push_back(row);
    }
  }
  return budget;
}

std::string format_file_size(std::int64_t bytes) {
  constexpr double kKibibyte = 1024.0;
  constexpr double kMebibyte = 1024.0 * 1024.0;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return std::to_string(std::llround(static_cast<double>(bytes) / kKibibyte)) + " KB";
  const double megabytes = static_cast<double>(bytes) / kMebibyte;
  if (bytes < 10LL * 1024 * 1024) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", megabytes);
    return buffer;
  }
  return std::to_string(std::llround(megabytes)) + " MB";
}

bool exceeds_attachment_cap(std::int64_t total, std::int64_t cap) {
  return total > cap;
}

std::string attachments_too_large_text(std::int64_t total) {
  return "That is " + format_file_size(total) +
         " of files, and Gmail takes about 18 MB. Remove something, or send a link.";
}

}  // namespace veltrin::google::compose
