// The placeholder message rows the interface writes at once when the user sends or saves a draft
// (`local:<epoch ms>`, `local:compose:row`). When Gmail answers with the real message the row is
// promoted to it; rows whose op is gone are swept after two minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/store/local_store.h"

namespace veltrin::outbox {

inline constexpr std::int64_t kLocalRowLifetimeMs = 120'000;

// Turns the placeholder `local_id` into Gmail's message `gmail_id`. If the sync has already stored
// that message, the placeholder is deleted; otherwise it takes the Gmail id (and, for a draft that
// began a new thread, `gmail_thread_id`). Answers the threads whose rows need rebuilding.
Task<Result<std::vector<std::string>>> promote_local_row(store::AccountScope& scope, std::string local_id,
                                                         std::string gmail_id,
                                                         std::optional<std::string> gmail_thread_id);

// Deletes placeholders older than two minutes that no pending or running op refers to. Answers
// the threads whose rows need rebuilding.
Task<Result<std::vector<std::string>>> sweep_local_rows(store::AccountScope& scope, std::int64_t now);

}  // namespace veltrin::outbox
