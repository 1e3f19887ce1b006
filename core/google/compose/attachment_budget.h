// The size budget for attachments. Gmail refuses messages above about 25 MB once encoded, and base64
// grows files by a third, so the files themselves may add up to 18 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/google/decode/decoded_message.h"

namespace veltrin::google::compose {

inline constexpr std::int64_t kAttachmentCap = 18LL * 1024 * 1024;

struct AttachmentBudget {
  std::vector<AttachmentRow> files;
  std::vector<AttachmentRow> skipped;
  std::int64_t total = 0;
};

// Walks the rows in order, ignoring inline ones and duplicates (same size and lower-case media type
// as a file already taken or skipped); a file is taken while the total stays within the cap.
AttachmentBudget attachment_budget(const std::vector<AttachmentRow>& rows, std::int64_t cap = kAttachmentCap);

// "<n> B" below 1024 bytes, "<n> KB" below 1 MiB, "<n.n> MB" below 10 MiB, "<n> MB" above.
std::string format_file_size(std::int64_t bytes);

// Whether files the user adds by hand would bring the total above the cap.
bool exceeds_attachment_cap(std::int64_t total, std::int64_t cap = kAttachmentCap);

// The composer's refusal when hand-added files exceed the cap.
std::string attachments_too_large_text(std::int64_t total);

}  // namespace veltrin::google::compose
