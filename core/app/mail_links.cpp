/*
 * Picks the `mailto:` links out of a batch of arguments and opens only the first, through an
 * opener the caller passes in. `open_mail_links` reports the outcome in a toast. `mailto_action`
 * is the opener that sends a `{"t":"mailto"}` record through the controller's dispatch.
 */
#include "core/app/mail_links.h"

#include "core/base/ascii.h"

namespace veltrin::app {

std::vector<std::string> mailto_links(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  for (const auto& argument : arguments) {
    const auto start = argument.find_first_not_of(" \t");
    // An empty or all-blank argument is skipped before the prefix check.
    if (start == std::string::npos) continue;
    if (starts_with_ignoring_case(std::string_view(argument).substr(start), "mailto:")) {
      // The kept link drops its leading blanks, so "  MailTo:b@x" is stored as "MailTo:b@x".
      links.push_back(argument.substr(start));
    }
  }
  return links;
}

OpenMailto mailto_action(Controller& controller) {
  return [&controller](std::string url) -> Task<Result<void>> {
    nlohmann::json record = {{"t", "mailto"}, {"url", std::move(url)}};
    co_return co_await controller.dispatch(std::move(record));
  };
}

Task<void> open_mail_links(Controller& controller, store::Store& store, std::vector<std::string> arguments,
                           OpenMailto open) {
  const auto links = mailto_links(arguments);
  if (links.empty()) co_return;
  auto opening = open(links.front());
  auto opened = co_await std::move(opening);
  if (!opened.ok()) {
    const auto message = opened.error().message();
    // The store gets a task that only returns the error, under the `mailto:launch` scope.
    store.unattended("mailto:launch",
                     [](std::string text) -> Task<Result<void>> { co_return Error(std::move(text)); }(message));
    // Until the composer takes links, this says so instead of seeming to work.
    controller.toast(message == "unknown action mailto" ? "Opening mail links is not available yet"
                                                        : "Couldn't open that mail link: " + message.substr(0, 80),
                     kMailLinksToastLifeMs);
    co_return;
  }
  // Three links give "Opened the first of 3 addresses"; a single link opens without a toast.
  if (links.size() > 1) {
    controller.toast("Opened the first of " + std::to_string(links.size()) + " addresses", kMailLinksToastLifeMs);
  }
}

}  // namespace veltrin::app
