// Where a draft's Gmail draft id lives. A reply draft belongs to its Gmail thread and keeps the id
// in `threads.draft_id`. A draft of a compose window has no Gmail thread yet: it uses the thread
// key `local:compose` (the main window) or `local:compose:<n>` (digits), and its id lives in the
// account's `kv` key `compose_draft_id`, a JSON object keyed by the empty text (for the main
// window) or by n.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/store/local_store.h"

namespace veltrin::outbox {

inline constexpr std::string_view kComposeDraftIdKey = "compose_draft_id";

bool is_compose_key(std::string_view thread_key);
// The entry of a compose key in `compose_draft_id`: "" for `local:compose`, else the digits.
// REQUIRES: is_compose_key(thread_key).
std::string compose_slot(std::string_view thread_key);

// Reads the stored value. An older build stored one plain draft id; it is the main window's.
std::map<std::string, std::string> read_compose_draft_ids(const std::optional<std::string>& stored);
std::string write_compose_draft_ids(const std::map<std::string, std::string>& ids);

// The Gmail draft id recorded for a thread key, if any.
Task<Result<std::optional<std::string>>> recorded_draft_id(store::AccountScope& scope, std::string thread_key);
// Records (or, with nothing, forgets) the Gmail draft id of a thread key.
Task<Result<void>> record_draft_id(store::AccountScope& scope, std::string thread_key,
                                   std::optional<std::string> draft_id);

}  // namespace veltrin::outbox
