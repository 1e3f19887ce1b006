// The two database file formats: the global store (accounts and settings for every account) and
// the local store of one mailbox. The statements run in order at every open; they only create
// what is missing, so an older file is brought up to date and a current one is left as it is.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace veltrin::store {

std::span<const std::string_view> global_schema();
std::span<const std::string_view> local_schema();
// `ALTER TABLE … ADD COLUMN` statements for columns that older files lack. A "duplicate column"
// failure means the file already has the column.
std::span<const std::string_view> local_column_migrations();

inline constexpr std::string_view kCreateMessagesFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5("
    "id UNINDEXED, thread_id UNINDEXED, subject, people, body_text)";

// The stream a thread is sorted into is an index into this list; the order is part of the file.
inline constexpr std::array<std::string_view, 9> STREAMS = {
    "Needs reply", "Action needed", "FYI", "Waiting on them", "Calendar", "Newsletter", "Cold", "Scheduling", "Travel",
};
inline constexpr std::string_view TRIAGE_VERSION = "11";
inline constexpr std::string_view TRIAGE_RESET = "stream = 3";

// Clears a thread's sorting verdict; the assignments are in the order every writer uses.
inline constexpr std::string_view kVerdictReset =
    "stream = NULL, needs_reply = NULL, no_reply_needed = NULL, ai_reason = NULL, awaiting_since = NULL, "
    "due_ts = NULL, proposal_ts = NULL, urgency = 0";

}  // namespace veltrin::store
