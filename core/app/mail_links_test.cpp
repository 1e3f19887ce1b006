// Mail links from outside: which link of a batch opens, the toast, and the refusal while the
// composer does not take links.
#include "core/app/mail_links.h"

#include <gtest/gtest.h>

#include <functional>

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

// Mail links from strangers: every bad input is refused with a clear error that leaves the state
// as it was, or opens a window whose fields are cleaned; nothing crashes and nothing is logged twice.
TEST(MailLinks, BadLinksAreRefusedOrCleanedAndNeverSmuggleAHeader) {
  ControllerRig rig;
  rig.start();
  struct Case {
    std::string name;
    nlohmann::json record;
    std::string error;  // empty: the window opens
    std::function<void(const nlohmann::json&)> check;
  };
  const std::string huge = "mailto:a@example.org?body=" + std::string(1 << 20, 'x');
  std::string ten, ten_shown;
  for (int n = 1; n <= 10; ++n) {
    const std::string address = "p" + std::to_string(n) + "@example.org";
    ten += (n > 1 ? "," : "") + address;
    ten_shown += (n > 1 ? ", " : "") + address;
  }
  auto one_line = [](const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; };
  const std::vector<Case> cases = {
      {"a link of 1 MB", {{"t", "mailto"}, {"url", huge}}, "That mail link is too long to open", nullptr},
      {"not a mailto link",
       {{"t", "mailto"}, {"url", "https://example.org/?to=a@example.org"}},
       "invalid arguments for action mailto: url is not a mailto: link",
       nullptr},
      {"no url", {{"t", "mailto"}}, "invalid arguments for action mailto", nullptr},
      {"a url that is not text", {{"t", "mailto"}, {"url", 7}}, "invalid arguments for action mailto", nullptr},
      {"a Bcc smuggled into the subject",
       {{"t", "mailto"}, {"url", "mailto:a@example.org?subject=Hi%0d%0aBcc:%20evil@example.net&body=One%0d%0aTwo"}},
       "",
       [&](const nlohmann::json& compose) {
         EXPECT_EQ(compose["to"], "a@example.org");
         EXPECT_TRUE(one_line(compose["subject"])) << compose["subject"];
         EXPECT_EQ(compose["bcc"], "");
         EXPECT_EQ(compose["cc"], "");
         EXPECT_NE(compose["body"].get<std::string>().find("Two"), std::string::npos) << "the body keeps its lines";
       }},
      {"a Bcc smuggled into the address",
       {{"t", "mailto"}, {"url", "mailto:a@example.org%0D%0ABcc:evil@example.net"}},
       "",
       [&](const nlohmann::json& compose) {
         EXPECT_TRUE(one_line(compose["to"])) << compose["to"];
         EXPECT_EQ(compose["bcc"], "");
       }},
      {"ten recipients",
       {{"t", "mailto"}, {"url", "mailto:" + ten + "?cc=" + ten}},
       "",
       [&](const nlohmann::json& compose) {
         EXPECT_EQ(compose["to"], ten_shown);
         EXPECT_EQ(compose["cc"], ten_shown);
       }},
      {"bad percent escapes",
       {{"t", "mailto"}, {"url", "mailto:a@example.org?subject=%ZZ%4%E2%82&body=100%"}},
       "",
       [&](const nlohmann::json& compose) {
         EXPECT_EQ(compose["subject"], "%ZZ%4%E2%82");
         EXPECT_EQ(compose["body"], "100%");
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto compose_before = rig.slice("compose");
    const auto nav_before = rig.slice("nav");
    const auto error = rig.act(test.record);
    if (!test.error.empty()) {
      EXPECT_EQ(error.substr(0, test.error.size()), test.error) << error;
      EXPECT_EQ(rig.slice("compose"), compose_before);
      EXPECT_EQ(rig.slice("nav"), nav_before);
      continue;
    }
    ASSERT_EQ(error, "");
    const auto compose = rig.slice("compose");
    ASSERT_EQ(compose["open"], true);
    test.check(compose);
    ASSERT_EQ(rig.act({{"t", "compose.discard"}}), "");
  }

  // From outside, the refusal is logged once and shown in the toast.
  rig.sync.run(open_mail_links(*rig.controller, rig.sync.store, {huge}, mailto_action(*rig.controller)));
  rig.settle();
  EXPECT_EQ(rig.toast_text(), "Couldn't open that mail link: That mail link is too long to open");
  EXPECT_EQ(rig.slice("compose")["open"], false);
  const auto logged = rig.sync.rows("SELECT scope, n FROM errors");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged.front().text("scope"), "mailto:launch");
  EXPECT_EQ(logged.front().integer("n"), 1);
}

}  // namespace
}  // namespace veltrin::app
