// The executor the program uses: carries each op kind out through the Gmail operations, builds
// outgoing messages, and writes what Gmail answered through the message store. Calendar kinds go
// through `CalendarOps`, which the calendar module provides; without it they are given up with a
// reason rather than pretended done.
#pragma once

#include "core/google/api/gmail_api.h"
#include "core/outbox/op_executor.h"
#include "core/sync/message_store.h"

namespace veltrin::outbox {

inline constexpr std::string_view kNoCalendarMessage =
    "this build cannot reach Google Calendar yet, so the change was not made — repeat it in Google Calendar";

// The calendar side of `rsvp`, `createEvent` (insert in write mode, save it locally, link it to its
// source thread) and `deleteEvent` (gone-tolerant).
class CalendarOps {
 public:
  virtual ~CalendarOps() = default;
  virtual Task<Result<void>> rsvp(store::AccountScope& scope, const RsvpOp& op) = 0;
  virtual Task<Result<void>> createEvent(store::AccountScope& scope, const CreateEventOp& op) = 0;
  virtual Task<Result<void>> deleteEvent(store::AccountScope& scope, const DeleteEventOp& op) = 0;
};

class GoogleOpExecutor : public OpExecutor {
 public:
  // `calendar` may be null until the calendar module is wired in.
  GoogleOpExecutor(google::GmailApi& gmail, sync::MessageStore& messages, CalendarOps* calendar = nullptr)
      : gmail_(gmail), messages_(messages), calendar_(calendar) {}

  Task<Result<void>> execute(store::AccountScope& scope, std::int64_t op_id, const Op& op) override;
  std::optional<std::string> cannot_run(const Op& op) const override;

 private:
  Task<Result<void>> run_label_op(store::AccountScope& scope, const Op& op);
  Task<Result<void>> run_draft(store::AccountScope& scope, const DraftOp& op);
  Task<Result<void>> run_discard(store::AccountScope& scope, const DiscardDraftOp& op);
  Task<Result<void>> run_send(store::AccountScope& scope, const SendOp& op);
  Task<Result<void>> promote(store::AccountScope& scope, const std::optional<std::string>& local_id,
                             const nlohmann::json& message);
  Task<Result<void>> forget_reply_draft(store::AccountScope& scope, const std::string& thread_id);

  google::GmailApi& gmail_;
  sync::MessageStore& messages_;
  CalendarOps* calendar_;
};

}  // namespace veltrin::outbox
