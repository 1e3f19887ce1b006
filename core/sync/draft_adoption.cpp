/*
 * Links drafts listed on Gmail to local threads that have no draft of their own. Candidates are
 * stored draft-labelled messages, taken either from freshly decoded messages or from every
 * draft-labelled thread in the store. match_drafts pairs candidates with Gmail drafts by message
 * id and keeps one per thread. adopt then writes the draft id and cleaned body onto that thread.
 * DraftAdoption caches the draft list and signature texts for kDraftCacheMs, drops every cache
 * when the account scope's epoch changes, and remembers a candidate set that matched nothing so
 * adoptAllDrafts can skip repeating it.
 */
#include "core/sync/draft_adoption.h"

#include <algorithm>

#include "core/base/ascii.h"
#include "core/base/json_text.h"
#include "core/google/text/quoted_reply.h"
#include "core/store/placeholders.h"
#include "core/sync/label_set.h"
#include "core/sync/sql_args.h"

namespace veltrin::sync {

namespace {

// A thread has no local draft when it has no draft id and no draft text.
constexpr std::string_view kNoLocalDraft = "t.draft_id IS NULL AND COALESCE(t.draft_body, '') = ''";

// Builds one candidate per row, reading the columns by the aliases both queries below use.
std::vector<DraftCandidate> candidates_from(const store::Rows& rows) {
  std::vector<DraftCandidate> candidates;
  for (const auto& row : rows) {
    candidates.push_back(
        DraftCandidate{row.text("id"), row.text("thread_id"), row.integer("ts"), row.text("body_text")});
  }
  return candidates;
}

}  // namespace

// Accepts either an object holding a "drafts" array or a bare array; anything else gives an empty
// list. Entries lacking a draft id or a message id are dropped, while an empty thread id is kept.
std::vector<GmailDraft> drafts_from_json(const nlohmann::json& list) {
  const nlohmann::json* items = &list;
  if (list.is_object() && list.contains("drafts")) items = &list["drafts"];
  std::vector<GmailDraft> drafts;
  if (!items->is_array()) return drafts;
  for (const auto& item : *items) {
    GmailDraft draft{json_text(item, "id"), {}, {}};
    if (item.is_object() && item.contains("message")) {
      draft.message_id = json_text(item["message"], "id");
      draft.thread_id = json_text(item["message"], "threadId");
    }
    if (!draft.id.empty() && !draft.message_id.empty()) drafts.push_back(std::move(draft));
  }
  return drafts;
}

// A JSON object contributes each non-empty string value, whatever its slot. Text that is not JSON
// is used trimmed, as is, so "abc" gives {"abc"}. A JSON string gives its content, and the scalar
// 42 gives {"42"}. A JSON array adds nothing.
std::set<std::string> compose_draft_ids(const std::optional<std::string>& stored) {
  std::set<std::string> ids;
  if (!stored || trim(*stored).empty()) return ids;
  auto parsed = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    for (const auto& [slot, id] : parsed.items()) {
      if (id.is_string() && !id.get<std::string>().empty()) ids.insert(id.get<std::string>());
    }
  } else if (parsed.is_discarded() || !parsed.is_structured()) {
    // An older build stored the main window's draft id as plain text.
    ids.insert(parsed.is_string() ? parsed.get<std::string>() : std::string(trim(*stored)));
  }
  return ids;
}

// Removes the quoted reply, then strips only the first signature, compared trimmed, that ends the
// text. For example, "Thanks\n\n-- \nThe team" with signature "-- \nThe team" becomes "Thanks".
std::string adopted_text(std::string_view body, const std::vector<std::string>& signatures) {
  std::string text(trim(google::text::cut_quoted_reply(body)));
  for (const auto& signature : signatures) {
    auto tail = trim(signature);
    if (tail.empty() || !std::string_view(text).ends_with(tail)) continue;
    text = std::string(trim(std::string_view(text).substr(0, text.size() - tail.size())));
    break;
  }
  return text;
}

// Drafts in excluded are never matched. If two drafts share a message id, the later one in the
// list wins. The result is ordered by thread id, since it is read from a std::map.
std::vector<Adoption> match_drafts(const std::vector<DraftCandidate>& candidates, const std::vector<GmailDraft>& drafts,
                                   const std::set<std::string>& excluded, const std::vector<std::string>& signatures) {
  std::map<std::string, const GmailDraft*> by_message;
  for (const auto& draft : drafts) {
    if (!excluded.contains(draft.id)) by_message[draft.message_id] = &draft;
  }
  struct Best {
    const DraftCandidate* candidate;
    const GmailDraft* draft;
  };
  std::map<std::string, Best> best;
  for (const auto& candidate : candidates) {
    auto found = by_message.find(candidate.message_id);
    if (found == by_message.end()) continue;
    auto [slot, fresh] = best.try_emplace(candidate.thread_id, Best{&candidate, found->second});
    if (fresh) continue;
    const auto& held = slot->second;
    // The newest candidate wins, with ties going to the larger draft id as a string. Timestamps
    // 100 and 200 keep the one at 200; two at 200 with draft ids "r1" and "r2" keep "r2".
    if (candidate.ts > held.candidate->ts ||
        (candidate.ts == held.candidate->ts && found->second->id > held.draft->id)) {
      slot->second = Best{&candidate, found->second};
    }
  }
  std::vector<Adoption> adoptions;
  for (const auto& [thread_id, chosen] : best) {
    adoptions.push_back(Adoption{thread_id, chosen.draft->id, adopted_text(chosen.candidate->body_text, signatures)});
  }
  return adoptions;
}

DraftAdoption::DraftAdoption(store::Store& store, Clock& clock, google::GmailApi& gmail,
                             std::function<store::Prefs()> prefs)
    : store_(store), clock_(clock), gmail_(gmail), prefs_(std::move(prefs)) {}

// The cached list counts only while its age lies in [0, kDraftCacheMs).
bool DraftAdoption::drafts_cached() {
  const std::int64_t now = clock_.now_ms();
  // A clock that went back cannot vouch for the cached list's age.
  return drafts_.has_value() && now >= drafts_at_ && now - drafts_at_ < kDraftCacheMs;
}

// The time is taken before the request, so the cache's age includes the listing's own duration. A
// failed listing leaves the old cache as it was.
Task<Result<std::vector<GmailDraft>>> DraftAdoption::draft_list(bool fresh) {
  const std::int64_t now = clock_.now_ms();
  if (fresh || !drafts_cached()) {
    auto listed = co_await gmail_.list_drafts();
    auto list = VELTRIN_CO_TRY(std::move(listed));
    drafts_ = drafts_from_json(list);
    drafts_at_ = now;
  }
  co_return *drafts_;
}

Task<Result<std::vector<std::string>>> DraftAdoption::signature_texts(store::AccountScope& scope) {
  const std::int64_t now = clock_.now_ms();
  // Uses the same age rule as drafts_cached. An empty list is cached too.
  if (signatures_ && now - signatures_at_ < kDraftCacheMs && now >= signatures_at_) co_return *signatures_;
  std::vector<std::string> texts;
  auto prefs = prefs_ ? prefs_() : store::default_prefs();
  // With the Gmail signature on, Gmail appends it itself and no draft of ours carries one.
  if (!prefs.value("gmailSignature", false)) {
    auto stored_address = co_await scope.kvGet("my_address");
    auto address = normalise_address(VELTRIN_CO_TRY(std::move(stored_address)).value_or(""));
    // The display name is the newest one the user sent mail under.
    auto named = co_await scope.one(
        "SELECT from_name FROM messages WHERE lower(from_addr) = $1 AND COALESCE(from_name, '') <> '' "
        "ORDER BY ts DESC LIMIT 1",
        sql_args(address));
    auto name_row = VELTRIN_CO_TRY(std::move(named));
    // An empty name is passed on when no sent message with a name matches the address.
    std::string name = name_row ? name_row->text("from_name") : std::string();
    auto text = store::signature_text(prefs, name, address);
    // A blank signature is not added, so adopted_text then strips nothing.
    if (!trim(text).empty()) texts.push_back(std::move(text));
  }
  signatures_ = texts;
  signatures_at_ = now;
  co_return texts;
}

Task<Result<int>> DraftAdoption::adopt(store::AccountScope& scope, std::vector<DraftCandidate> candidates,
                                       bool refetch_once) {
  // The caches are reset before anything else, even when no candidates follow.
  if (cache_epoch_ != scope.epoch()) {
    drafts_.reset();
    signatures_.reset();
    unmatched_.reset();
    cache_epoch_ = scope.epoch();
  }
  // With no candidates, nothing reaches Gmail.
  if (candidates.empty()) co_return 0;
  auto stored_compose = co_await scope.kvGet("compose_draft_id");
  auto excluded = compose_draft_ids(VELTRIN_CO_TRY(std::move(stored_compose)));
  auto signatures_read = co_await signature_texts(scope);
  auto signatures = VELTRIN_CO_TRY(std::move(signatures_read));

  // Relisting helps only when the list just used came from the cache. It happens only when nothing
  // matched at all; a partial match is not retried.
  const bool was_cached = drafts_cached();
  auto listed = co_await draft_list(false);
  auto drafts = VELTRIN_CO_TRY(std::move(listed));
  auto adoptions = match_drafts(candidates, drafts, excluded, signatures);
  if (adoptions.empty() && refetch_once && was_cached) {
    // The drafts may be newer than the cached list.
    auto relisted = co_await draft_list(true);
    drafts = VELTRIN_CO_TRY(std::move(relisted));
    adoptions = match_drafts(candidates, drafts, excluded, signatures);
  }

  int adopted = 0;
  for (const auto& adoption : adoptions) {
    // The user may have started a reply meanwhile: it wins over the draft from elsewhere.
    auto written = co_await scope.run(
        "UPDATE threads AS t SET draft_id = $1, draft_body = $2, draft_auto = 0, draft_stale = 0 "
        "WHERE t.id = $3 AND " +
            std::string(kNoLocalDraft),
        sql_args(adoption.draft_id, adoption.body, adoption.thread_id));
    // Each write changes at most one thread, so adopted counts the threads that actually took a
    // draft.
    adopted += static_cast<int>(VELTRIN_CO_TRY(std::move(written)).changes);
  }
  co_return adopted;
}

// Only messages labelled DRAFT become candidates. Those not yet stored, or whose thread already
// has a local draft, drop out in the join.
Task<Result<int>> DraftAdoption::adoptDrafts(std::vector<google::DecodedMessage> messages) {
  auto scope = store_.accountScope();
  std::vector<std::string> ids;
  for (const auto& message : messages) {
    if (has_label(parse_labels(message.labels), "DRAFT")) ids.push_back(message.id);
  }
  std::vector<DraftCandidate> candidates;
  // Ids are queried in chunks of kDraftChunk, with the last chunk shortened: 250 ids in chunks of
  // 100 query 100, 100, then 50.
  for (std::size_t start = 0; start < ids.size(); start += kDraftChunk) {
    auto count = std::min(kDraftChunk, ids.size() - start);
    std::vector<store::SqlValue> args(ids.begin() + start, ids.begin() + start + count);
    auto found = co_await scope.all(
        "SELECT m.id AS id, m.thread_id AS thread_id, m.ts AS ts, m.body_text AS body_text FROM messages m "
        "JOIN threads t ON t.id = m.thread_id WHERE m.id IN (" +
            store::placeholders(1, count) + ") AND " + std::string(kNoLocalDraft),
        std::move(args));
    auto rows = VELTRIN_CO_TRY(std::move(found));
    auto chunk = candidates_from(rows);
    std::move(chunk.begin(), chunk.end(), std::back_inserter(candidates));
  }
  auto adopted = co_await adopt(scope, std::move(candidates), /*refetch_once=*/true);
  co_return adopted;
}

Task<Result<int>> DraftAdoption::adoptAllDrafts() {
  auto scope = store_.accountScope();
  // Labels are matched as the quoted text "DRAFT" inside the stored label strings of both thread
  // and message.
  auto found = co_await scope.all(
      "SELECT m.id AS id, m.thread_id AS thread_id, m.ts AS ts, m.body_text AS body_text FROM threads t "
      "JOIN messages m ON m.thread_id = t.id WHERE t.labels LIKE '%\"DRAFT\"%' AND m.labels LIKE '%\"DRAFT\"%' "
      "AND " +
      std::string(kNoLocalDraft) + " ORDER BY m.id");
  auto rows = VELTRIN_CO_TRY(std::move(found));
  auto candidates = candidates_from(rows);
  std::set<std::string> ids;
  for (const auto& candidate : candidates) ids.insert(candidate.message_id);
  // When the same candidate set matched nothing earlier in this epoch, it returns 0 without
  // listing drafts again.
  if (cache_epoch_ == scope.epoch() && unmatched_ && *unmatched_ == ids) co_return 0;

  auto adopted_read = co_await adopt(scope, std::move(candidates), /*refetch_once=*/false);
  auto adopted = VELTRIN_CO_TRY(std::move(adopted_read));
  // The set is remembered only when nothing was adopted; any adoption clears it, so the next call
  // tries again.
  if (adopted == 0) {
    unmatched_ = std::move(ids);
  } else {
    unmatched_.reset();
  }
  co_return adopted;
}

}  // namespace veltrin::sync
