// The toast that confirms a send: the recipients it names, cut for long lists.
#include "core/app/status_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrin::app {
namespace {

TEST(SendingToTest, ShortListsReadAsTypedAndLongOnesNameTheFirstRecipients) {
  std::string thousand;
  // A thousand recipients whose quoted display names contain commas, so the split must keep each
  // quoted name whole; 1000 less 3 named gives "997 more".
  for (int index = 0; index < 1000; ++index) {
    if (index > 0) thousand += ", ";
    thousand += "\"Doe, Jane " + std::to_string(index) + "\" <jane" + std::to_string(index) + "@example.org>";
  }
  // One 300-character display name exceeds kSendingToItemLimit (80), so the only item is cut to 80
  // 'n's plus the ellipsis, and its address is lost with the rest.
  const std::string long_name(300, 'n');
  struct Case {
    std::string to;
    std::string text;
  };
  const Case cases[] = {
      {"lee@example.org", "Sending to lee@example.org"},
      {"Lee <lee@example.org>,  kim@example.org", "Sending to Lee <lee@example.org>, kim@example.org"},
      {"a@example.org, b@example.org, c@example.org", "Sending to a@example.org, b@example.org, c@example.org"},
      {"a@example.org, b@example.org, c@example.org, d@example.org",
       "Sending to a@example.org, b@example.org, c@example.org and 1 more"},
      {thousand,
       "Sending to \"Doe, Jane 0\" <jane0@example.org>, \"Doe, Jane 1\" <jane1@example.org>, "
       "\"Doe, Jane 2\" <jane2@example.org> and 997 more"},
      {long_name + " <x@example.org>", "Sending to " + std::string(80, 'n') + "…"},
  };
  // Only the first 60 characters of the input go into a failure message, which keeps the
  // thousand-recipient case readable.
  for (const auto& [to, text] : cases) EXPECT_EQ(sending_to(to), text) << to.substr(0, 60);
}

}  // namespace
}  // namespace veltrin::app
