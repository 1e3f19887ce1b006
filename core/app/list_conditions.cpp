/*
 * Builds the WHERE clause and bound values for each list over `threads t`. Labels are matched by
 * searching the JSON text of the labels column for the quoted label, so an element matches only as
 * a whole string. Trash and spam are left out of every list but their own, and archive leaves out
 * trash and spam itself. Snoozed threads are hidden everywhere except the snoozed, sent, drafts,
 * spam and trash lists.
 */
#include "core/app/list_conditions.h"

#include <nlohmann/json.hpp>

namespace veltrin::app {
namespace {

// Each fragment includes the quotes, so `"INBOX"` matches the whole element and not a longer label
// beginning with INBOX.
const std::string kInbox = "instr(t.labels, '\"INBOX\"') > 0";
const std::string kTrash = "instr(t.labels, '\"TRASH\"') > 0";
const std::string kSpam = "instr(t.labels, '\"SPAM\"') > 0";
const std::string kNotBin = "NOT (" + kTrash + " OR " + kSpam + ")";
const std::string kSnoozed = "EXISTS (SELECT 1 FROM snoozed s2 WHERE s2.thread_id = t.id)";
const std::string kNotSnoozed = "NOT " + kSnoozed;

}  // namespace

ListCondition list_condition(const std::string& folder, std::optional<int> stream,
                             const std::optional<std::string>& label) {
  if (label) {
    // Labels are stored as a JSON list, so the id's JSON text is what appears in it.
    return {"instr(t.labels, $1) > 0 AND " + kNotBin + " AND " + kNotSnoozed, {nlohmann::json(*label).dump()}};
  }
  if (folder == "inbox" && stream) {
    // A stream list also takes starred threads that have lost the INBOX label; the stream is bound
    // as a 64-bit integer.
    return {"(" + kInbox + " OR t.starred = 1) AND " + kNotBin + " AND " + kNotSnoozed + " AND t.stream = $1",
            {static_cast<std::int64_t>(*stream)}};
  }
  if (folder == "starred") return {"t.starred = 1 AND " + kNotBin + " AND " + kNotSnoozed, {}};
  if (folder == "snoozed") return {kSnoozed + " AND " + kNotBin, {}};
  if (folder == "sent") return {"instr(t.labels, '\"SENT\"') > 0 AND " + kNotBin, {}};
  if (folder == "drafts") {
    return {"(t.draft_id IS NOT NULL OR COALESCE(t.draft_body, '') <> '' OR instr(t.labels, '\"DRAFT\"') > 0) AND " +
                kNotBin,
            {}};
  }
  if (folder == "archive") return {"NOT (" + kInbox + " OR " + kTrash + " OR " + kSpam + ") AND " + kNotSnoozed, {}};
  if (folder == "spam") return {kSpam, {}};
  if (folder == "trash") return {kTrash, {}};
  // Any other folder, including the inbox without a stream, gets the plain inbox condition.
  return {kInbox + " AND " + kNotSnoozed, {}};
}

}  // namespace veltrin::app
