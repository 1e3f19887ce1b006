#include "core/outbox/failed_alerts.h"

#include "core/outbox/op.h"

namespace veltrin::outbox {

FailedAlert failed_op_alert(std::optional<OpKind> kind, std::string_view error,
                            const std::optional<std::string>& subject, bool has_thread) {
  FailedAlert alert;
  std::string name(kind_name(kind));
  alert.title = subject && !subject->empty() ? *subject : name + " that never reached Gmail";
  alert.body = name + " was given up on.";
  if (!error.empty()) alert.body += " Gmail said: " + std::string(error) + ".";
  if (is_label_kind(kind)) {
    alert.body += " Nothing here is out of step — it simply did not happen.";
    alert.action = FailedAlertAction::kTryAgain;
    return alert;
  }
  if (kind == OpKind::kDraft) {
    alert.body += " The text is still here and typing pushes it again; only Gmail's copy is behind.";
  } else if (kind == OpKind::kCreateEvent) {
    alert.body += " It may have reached the calendar before the error — look there before making it again.";
  } else if (kind == OpKind::kSend) {
    alert.body += " It may have gone before the error — check Sent. The words themselves are back in the box.";
  } else {
    alert.body += " This one is not put back automatically — repeat it by hand if it still needs doing.";
  }
  alert.action = has_thread ? FailedAlertAction::kOpenThread : FailedAlertAction::kNone;
  return alert;
}

}  // namespace veltrin::outbox
