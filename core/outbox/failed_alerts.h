// How a given-up op is shown in the alerts panel: its title, the sentence explaining what happened
// and what the user can do, and the one action offered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/outbox/op.h"

namespace veltrin::outbox {

inline constexpr std::string_view kFailedAlertKind = "Didn't send";
inline constexpr int kFailedAlertsShown = 5;

enum class FailedAlertAction {
  kNone,
  kTryAgain,    // label kinds: `retryFailed`
  kOpenThread,  // other kinds with a thread
};

struct FailedAlert {
  std::string title;
  std::string body;
  FailedAlertAction action = FailedAlertAction::kNone;
};

// `subject`: the thread's subject when the op has a thread with one.
FailedAlert failed_op_alert(std::optional<OpKind> kind, std::string_view error,
                            const std::optional<std::string>& subject, bool has_thread);

}  // namespace veltrin::outbox
