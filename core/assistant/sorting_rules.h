// The rules of stream sorting that need no store and no model: the sorting prompt and schema, the
// label of each thread's block, the "Sent" line, the reading of the model's answer (with every
// value clamped to what the store may hold), the deterministic corrections of a verdict, the
// reading of ISO 8601 times, and the agreed-time detector that sends a thread back to be sorted.
//
// Pure functions; any thread. The local time zone is read from the environment.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::assistant {

// The sorting version: stored in kv `triage_version` once applied. A change throws away the
// verdicts of the threads matching `TRIAGE_RESET` that the user did not place.
inline constexpr std::string_view TRIAGE_VERSION = "11";
inline constexpr std::string_view TRIAGE_RESET = "stream = 3";

inline constexpr int kSortLimit = 40;
inline constexpr int kSortBatchSize = 20;
inline constexpr int kReopenLimit = 40;
inline constexpr int kReopenCandidates = 400;
inline constexpr std::size_t kDetectorWindow = 1200;
inline constexpr std::size_t kReasonMax = 300;
inline constexpr std::size_t kDroppedIdsMax = 200;

inline constexpr std::string_view kMutedReason = "muted sender";
inline constexpr std::string_view kMovedReason = "moved by you";
inline constexpr std::string_view kAgreedTimeReason = "A time has been agreed and nothing is booked yet.";
inline constexpr std::string_view kInviteWaitingReason = "An invite here is still waiting on your answer.";
inline constexpr std::string_view kTheySentLastReason = "They sent the last message, so nothing is owed to you.";

// The system text's sorting instructions for the user's address `me` (empty when not known).
std::string sortingPrompt(std::string_view me);
// The sentence that tells the model what the fences around each message mean.
std::string fenceNotice(std::string_view marker);
// The JSON schema the agent CLI is given.
nlohmann::json sortingSchema();

// `last_ts` in the local zone, British-English style with the zone's IANA name:
// "Wed 16 Dec 2026, 09:05 Europe/London".
std::string sentLine(std::int64_t epoch_ms);
// The IANA name of the local time zone ("UTC" when it cannot be told).
std::string localZoneName();

// "Gmail-category: X" for the first `CATEGORY_X` label, else empty.
std::string categoryLine(const std::vector<std::string>& labels);
// "[i] From: name <addr> | Sent: … | Subject: … | category".
std::string blockLabel(int position, std::string_view fromName, std::string_view fromAddr, std::string_view sent,
                       std::string_view subject, std::string_view category);

// ISO 8601 date or date-time as epoch milliseconds; a date alone and a time without a zone are
// local. Nothing for blank text or text that is not a valid date.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// One item of the model's answer, read and clamped. `item` keeps what the model sent.
struct SortItem {
  int n = 0;
  int stream = 0;
  bool needsReply = false;
  bool noReplyNeeded = false;
  int urgency = 0;
  std::string reason;
  std::string due;
  std::string proposedStart;
  nlohmann::json item;
};

// The items of an answer that name a thread of a batch of `batchSize`, first answer per position
// winning. Items with a missing or out-of-range `n` or `stream`, repeats and non-objects are left
// out and counted in `ignored`; an urgency outside 0–2 is clamped, a reason cut to 300 characters.
struct ReadAnswerItems {
  std::vector<SortItem> items;
  int ignored = 0;
};
ReadAnswerItems readSortItems(const nlohmann::json& answer, int batchSize);

// The verdict written onto a thread row.
struct Verdict {
  int stream = 0;
  bool needsReply = false;
  bool noReplyNeeded = false;
  int urgency = 0;
  std::string reason;
  std::optional<std::int64_t> dueTs;
  std::optional<std::int64_t> proposalTs;
  bool operator==(const Verdict&) const = default;
};

// The model's item after the corrections: a "Waiting on them" verdict on a thread whose newest
// message is not the user's becomes "FYI"; a proposal or an invitation awaiting an answer makes
// it "Scheduling".
Verdict correctedVerdict(const SortItem& item, bool lastFromMe, bool awaitingAnswer);

// "model answered <answered> of <size>; dropped <ids>" (the ids cut to 200 characters).
std::string droppedLine(int answered, int batchSize, const std::vector<std::string>& droppedIds);

// Whether the text settles on a time ("Tuesday 3pm works for me"), as opposed to discussing one
// ("Does Tuesday 3pm work?"). Reads the first 1,200 characters.
bool agreesOnTime(std::string_view text);

}  // namespace veltrin::assistant
