// The numbers and `kv` keys the sync engine works by. Every cursor lives in the account's `kv`
// table and is wiped with the other derived data, which sends the account back to "new".
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace veltrin::sync {

// Raised when the backfill changes what it walks; also the suffix of the inbox and drafts markers.
inline constexpr std::string_view kBackfillVersion = "2";
// Message ids per listing page, for the backfill and for the inbox and drafts passes.
inline constexpr int kPageSize = 200;
inline constexpr std::size_t kFetchConcurrency = 8;
// Chat transcripts are not mail.
inline constexpr std::string_view kBackfillQuery = "-in:chats";
// Quota units of one backfill page: 5 for the listing and 20 for each of its messages.
inline constexpr int kPageCost = 5 + 20 * kPageSize;
inline constexpr int kDefaultBackfillAmount = 5000;
inline constexpr std::chrono::milliseconds kPollInterval{15'000};
inline constexpr int kReparseBatch = 25;
inline constexpr std::chrono::milliseconds kStopWaitLimit{20'000};
// A fetch the user asked for reaches this far past the threads already listed.
inline constexpr int kOlderMailMargin = 2000;
// Background fetching yields to a running sorting pass for at most this long.
inline constexpr std::chrono::milliseconds kSortingYieldLimit{120'000};
inline constexpr std::chrono::milliseconds kSortingYieldStep{1'000};
// The background loop's longest pause after a server or network failure.
inline constexpr std::chrono::milliseconds kLongestRetryPause{60'000};
inline constexpr int kRemoteSearchLimit = 40;
inline constexpr int kFetchQueryLimit = 60;
// A label list answer shorter than this is taken as a bad answer and deletes no stored label.
inline constexpr std::size_t kFewestTrustedLabels = 5;

// Cursor keys.
inline constexpr std::string_view kHistoryIdKey = "history_id";
inline constexpr std::string_view kBackfillCursorKey = "backfill_cursor";
inline constexpr std::string_view kBackfillDoneKey = "backfill_done";
inline constexpr std::string_view kBackfillCompleteKey = "backfill_complete";
inline constexpr std::string_view kBackfillVersionKey = "backfill_version";
inline constexpr std::string_view kBackfillInboxDoneKey = "backfill_inbox_done";
inline constexpr std::string_view kBackfillDraftsDoneKey = "backfill_drafts_done";
inline constexpr std::string_view kResyncPendingKey = "resync_pending";
// Pass markers as they read when the pass is complete.
inline constexpr std::string_view kInboxDoneMarker = "inbox:2";
inline constexpr std::string_view kDraftsDoneMarker = "drafts:2";

// Gates of the one-time repairs.
inline constexpr std::string_view kLocalMarkersStrippedKey = "local_markers_stripped";
inline constexpr std::string_view kThreadFixKey = "thread_fix";
inline constexpr std::string_view kSnippetFixKey = "snippet_fix";

}  // namespace veltrin::sync
