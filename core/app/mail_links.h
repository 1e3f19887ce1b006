// Mail links handed to the program from outside: the links it was started with and those a later
// launch passes on (host/platform/single_instance.h). Of each batch only `mailto:` links count: the
// first opens a new message in the composer, and with more than one the toast says which was taken.
//
// Threading: core loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/app/controller.h"

namespace veltrin::app {

inline constexpr std::int64_t kMailLinksToastLifeMs = 5000;

// The `mailto:` links of a batch, in order (the scheme in any case, after spaces).
std::vector<std::string> mailto_links(const std::vector<std::string>& arguments);

// Opens one parsed-or-not mailto URL as a new message.
using OpenMailto = std::function<Task<Result<void>>(std::string url)>;
// The composer's entry point through the action table: `{"t": "mailto", "url": …}`.
OpenMailto mailto_action(Controller& controller);

// Opens the first mailto link of the batch; "Opened the first of <n> addresses" when there were
// more. A failure is logged under `mailto:launch` and shown in the toast.
Task<void> open_mail_links(Controller& controller, store::Store& store, std::vector<std::string> arguments,
                           OpenMailto open);

}  // namespace veltrin::app
