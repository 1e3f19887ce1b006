// Adopting reply drafts written elsewhere (Gmail on the web, another device). A thread without a
// local draft that holds a Gmail draft message gets that draft's id and text, so the reply box
// shows it and later edits update the same Gmail draft instead of creating a second one.
//
// The Gmail draft list and the user's signature texts are cached for a minute: adoption runs after
// every fetch of new messages, and both change rarely.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/api/gmail_api.h"
#include "core/google/decode/decoded_message.h"
#include "core/store/local_store.h"
#include "core/store/settings.h"

namespace veltrin::sync {

inline constexpr std::int64_t kDraftCacheMs = 60'000;
// Draft lookups go in chunks of this many ids.
inline constexpr std::size_t kDraftChunk = 400;

struct GmailDraft {
  std::string id;
  std::string message_id;
  std::string thread_id;
};

// A Gmail draft message stored in a thread that has no local draft.
struct DraftCandidate {
  std::string message_id;
  std::string thread_id;
  std::int64_t ts = 0;
  std::string body_text;
};

struct Adoption {
  std::string thread_id;
  std::string draft_id;
  std::string body;
};

// The draft stubs of Gmail's draft list (`[{id, message: {id, threadId}}]`, or an object holding
// it under `drafts`); stubs without a draft or message id are skipped.
std::vector<GmailDraft> drafts_from_json(const nlohmann::json& list);
// The draft ids that belong to compose windows, from kv `compose_draft_id` (a JSON object of
// draft ids, or an older plain draft id).
std::set<std::string> compose_draft_ids(const std::optional<std::string>& stored);
// Per thread, the newest candidate that matches a draft by message id; at equal times the larger
// draft id wins. Drafts in `excluded` are left out.
std::vector<Adoption> match_drafts(const std::vector<DraftCandidate>& candidates, const std::vector<GmailDraft>& drafts,
                                   const std::set<std::string>& excluded, const std::vector<std::string>& signatures);
// The body with its quoted reply cut off, trimmed, and without the first signature it ends with.
std::string adopted_text(std::string_view body, const std::vector<std::string>& signatures);

class DraftAdoption {
 public:
  // `prefs` answers the current settings record (the signature choice and the Gmail-signature
  // switch).
  DraftAdoption(store::Store& store, Clock& clock, google::GmailApi& gmail, std::function<store::Prefs()> prefs);

  // Links the drafts among `messages` (just fetched) to their threads; answers how many threads
  // took one. When none matches the cached draft list, the list is fetched again once.
  Task<Result<int>> adoptDrafts(std::vector<google::DecodedMessage> messages);
  // The same for every thread whose labels show a draft. An attempt that matched nothing is not
  // repeated while its candidate messages stay the same.
  Task<Result<int>> adoptAllDrafts();

 private:
  Task<Result<int>> adopt(store::AccountScope& scope, std::vector<DraftCandidate> candidates, bool refetch_once);
  // Whether the cached draft list is younger than a minute.
  bool drafts_cached();
  Task<Result<std::vector<GmailDraft>>> draft_list(bool fresh);
  Task<Result<std::vector<std::string>>> signature_texts(store::AccountScope& scope);

  store::Store& store_;
  Clock& clock_;
  google::GmailApi& gmail_;
  std::function<store::Prefs()> prefs_;

  std::optional<std::vector<GmailDraft>> drafts_;
  std::int64_t drafts_at_ = 0;
  std::optional<std::vector<std::string>> signatures_;
  std::int64_t signatures_at_ = 0;
  std::optional<std::set<std::string>> unmatched_;
  // The account the caches above were filled for.
  std::optional<std::int64_t> cache_epoch_;
};

}  // namespace veltrin::sync
