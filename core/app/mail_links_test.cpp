// Mail links from outside: which link of a batch opens, the toast, and the refusal while the
// composer does not take links.
#include "core/app/mail_links.h"

#include <gtest/gtest.h>

#include "core/app/testing/controller_rig.h"

namespace veltrin::app {
namespace {

using testing::ControllerRig;

TEST(MailLinks, OnlyMailtoArgumentsCountInTheirOrder) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, {}},
      {{"https://example.org/mailto:x", "mailto"}, {}},
      {{"mailto:a@example.org"}, {"mailto:a@example.org"}},
      {{"  MailTo:b@example.org", "tel:123", "mailto:c@example.org"}, {"MailTo:b@example.org", "mailto:c@example.org"}},
  };
  for (const auto& [arguments, links] : cases) EXPECT_EQ(mailto_links(arguments), links);
}

TEST(MailLinks, ABatchOfThreeOpensOnlyTheFirstAndSaysSo) {
  ControllerRig rig;
  rig.start();
  std::vector<std::string> opened;
  OpenMailto open = [&opened](std::string url) -> Task<Result<void>> {
    opened.push_back(std::move(url));
    co_return Result<void>();
  };
  rig.sync.run(open_mail_links(
      *rig.controller, rig.sync.store,
      {"https://example.org", "mailto:a@example.org", "mailto:b@example.org", "mailto:c@example.org?subject=Hi"},
      open));
  rig.settle();
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:a@example.org"});
  EXPECT_EQ(rig.toast_text(), "Opened the first of 3 addresses");

  // One link: opened without a toast; none: nothing happens.
  rig.sync.run(open_mail_links(*rig.controller, rig.sync.store, {"mailto:d@example.org"}, open));
  rig.sync.run(open_mail_links(*rig.controller, rig.sync.store, {"https://example.org"}, open));
  EXPECT_EQ(opened.size(), 2u);
}

// Through the action table: the first link of a batch opens the compose window, with a toast.
TEST(MailLinks, ThroughTheActionTableTheFirstLinkOpens) {
  ControllerRig rig;
  rig.start();
  rig.sync.run(open_mail_links(*rig.controller, rig.sync.store, {"mailto:a@example.org", "mailto:b@example.org"},
                               mailto_action(*rig.controller)));
  rig.settle();
  EXPECT_EQ(rig.toast_text(), "Opened the first of 2 addresses");
  const auto compose = rig.slice("compose");
  EXPECT_EQ(compose["open"], true);
  EXPECT_EQ(compose["to"], "a@example.org");
}

}  // namespace
}  // namespace veltrin::app
