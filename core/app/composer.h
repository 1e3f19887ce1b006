// The composer: the reply box under the open thread and the compose window. It keeps the reply
// record (reply_record.h) and the compose record, saves the reply to the thread row 1200 ms after
// the last change and mirrors it to Gmail as a draft, keeps the open compose window in kv
// `compose_open` 400 ms after each change, and sends through the outbox with the `undo` delay,
// during which the toast's undo takes the message back. It prepares the message fields only; the
// outbox builds the message when it drains the op.
//
// Saves of the reply run one after another, so the later one always wins, and each carries what
// it saves with it: a save flushed because another thread opens still saves the first thread.
// Every save and send runs in the account scope it started in and stops when the account changed.
//
// Threading: core loop only, as part of the controller.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/reply_record.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/outbox/op.h"
#include "core/store/local_store.h"

namespace veltrin::app {

class Controller;
struct Toast;

inline constexpr std::int64_t kReplySaveDelayMs = 1200;
inline constexpr std::int64_t kComposeSaveDelayMs = 400;
inline constexpr std::int64_t kRecipientToastMs = 4000;
inline constexpr std::int64_t kDiscardToastMs = 6000;
inline constexpr std::int64_t kAttachingToastMs = 60'000;
inline constexpr std::int64_t kAttachedWithProblemsToastMs = 9000;
inline constexpr std::int64_t kAttachedToastMs = 3000;
inline constexpr std::int64_t kSavedToDraftsToastMs = 3000;
inline constexpr std::size_t kSuggestionLimit = 400;

class Composer {
 public:
  explicit Composer(Controller& controller);

  // ---- the reply box ----
  // R: shows the box (with an empty text when there is none).
  Task<Result<void>> reply();
  Task<Result<void>> typed(std::string body, std::optional<std::string> html);
  Task<Result<void>> addressed(std::optional<std::optional<std::string>> to, std::optional<std::string> cc,
                               std::optional<std::string> bcc);
  // ⌘S: runs a pending save now; without one nothing is written.
  Task<Result<void>> saveNow();
  // ⌘Enter: the compose window's send while it is open, else the reply box's.
  Task<Result<void>> send();
  Task<Result<void>> discardReply();
  // "Add to Cc": the people of the thread missing from the reply.
  Task<Result<void>> addMissingToCc();

  // Hooks of the controller.
  void beforeThreadChange();  // flushes the pending save
  void threadOpened(const std::string& thread_id, const StoredDraft& stored);
  void screenChanged();  // flushes the pending save and closes the compose window to Drafts
  Task<void> flushBeforeAccountSwitch();
  // A toast this composer made: its undo is carried out here. Answers whether it was one.
  bool ownsToast(int toast_id) const;
  Task<Result<void>> undoToast(Toast toast);

  // ---- the compose window ----
  Task<Result<void>> composeNew(std::optional<ComposeRecord> prefill = std::nullopt);
  Task<Result<void>> composeReplyAll();
  Task<Result<void>> composeForward();
  Task<Result<void>> composeChange(const nlohmann::json& fields);
  Task<Result<void>> composeAttach(const nlohmann::json& files);
  Task<Result<void>> composeRemoveFile(std::int64_t index);
  Task<Result<void>> composeClose();
  Task<Result<void>> composeDiscard();
  // A `mailto:` URL (from outside the program or from a message body) opens the compose window
  // with its fields; an open window is saved to Drafts first.
  Task<Result<void>> openMailto(std::string url);

  // Fetches a file of a stored message from Gmail: its data as base64url. Without one, the
  // thread's files of a forward are reported as not fetched.
  using AttachmentFetcher = std::function<Task<Result<std::string>>(std::string message_id, std::string part_id)>;
  void setAttachmentFetcher(AttachmentFetcher fetcher);

  const ReplyRecord& replyRecord() const { return reply_; }
  const std::optional<ComposeRecord>& composeRecord() const { return compose_; }

 private:
  struct SaveJob {
    std::string thread_id;
    ReplyRecord record;
    bool automatic = false;
    std::int64_t epoch = 0;
    outbox::MessageFields message;  // the `draft` op's fields, prepared while the thread was open
  };
  struct Remembered {
    std::optional<ReplyRecord> reply;
    bool automatic = false;
    std::optional<ComposeRecord> compose;
    std::string subject;
  };

  void publish_reply();
  void publish_compose();
  void schedule_save();
  void flush_save();
  void queue_save(SaveJob job);
  Task<void> run_saves();
  Task<Result<void>> run_save(SaveJob job);
  std::optional<SaveJob> snapshot_save(bool automatic);
  Task<Result<void>> send_reply();
  Task<Result<void>> send_compose();
  Task<Result<void>> open_compose(ComposeRecord record);
  Task<Result<void>> close_compose(bool to_drafts);
  void schedule_compose_store();
  Task<Result<void>> store_compose();
  Task<void> attach_thread_files(std::string compose_id, std::vector<nlohmann::json> files,
                                 std::vector<std::string> skipped);
  Task<Result<void>> build_suggestions();
  Task<Result<void>> undo_send(Toast toast, Remembered remembered);
  Task<Result<void>> undo_discard(Toast toast, Remembered remembered);
  std::string next_compose_id();

  Controller& controller_;
  ReplyRecord reply_;
  bool stale_ = false;
  std::int64_t focus_requests_ = 0;
  bool automatic_ = false;
  std::optional<std::int64_t> save_due_;  // the generation of the pending save
  std::int64_t save_generation_ = 0;
  std::deque<SaveJob> saves_;
  bool saving_ = false;
  bool sending_ = false;
  bool discarding_ = false;
  std::optional<ComposeRecord> compose_;
  std::string compose_note_;
  std::int64_t compose_generation_ = 0;
  std::int64_t compose_store_generation_ = 0;
  AttachmentFetcher fetch_attachment_;
  std::int64_t last_compose_stamp_ = 0;
  nlohmann::json suggestions_ = nlohmann::json::array();
  std::map<int, Remembered> remembered_;  // by toast id
};

}  // namespace veltrin::app
