/*
 * Table-driven test of cut_quoted_reply. Each case pairs a reply body with the text expected once
 * the quoted part is cut. The cases cover one-line and wrapped attribution lines, '>' quotes,
 * original-message separators, and inputs that must stay whole.
 */
#include "core/google/text/quoted_reply.h"

#include <gtest/gtest.h>

namespace veltrin::google::text {
namespace {

TEST(CutQuotedReply, CutsAtCommonAttributionForms) {
  // A 121-character run that makes the attribution line long enough that the case using it expects
  // no cut.
  const std::string long_line(121, 'x');
  struct Case {
    std::string_view name;
    std::string text;
    std::string expected;
  };
  // Every case expects surrounding white space trimmed. An attribution or quote on the first
  // non-blank line is kept, as the "begins with a quote" and "attribution on the first line stays"
  // rows show.
  const Case cases[] = {
      {"one-line attribution", "Sounds good.\n\nOn Tue, 3 Mar 2026 at 10:00, Ann <a@x.org> wrote:\n> Lunch?",
       "Sounds good."},
      {"wrapped attribution", "Yes\nOn Tue, 3 Mar 2026 at 10:00, Ann Lee\n<a@x.org>\nwrote:\n> hi", "Yes"},
      {"attribution over three lines then white space", "Yes\nOn Tue,\n3 Mar\n2026 Ann\n   wrote:", "Yes"},
      {"attribution too many lines", "Yes\nOn a\nb\nc\nd wrote:", "Yes\nOn a\nb\nc\nd wrote:"},
      {"attribution line too long", "Yes\nOn " + long_line + " wrote:", "Yes\nOn " + long_line + " wrote:"},
      {"quote lines", "Fine by me\r\n> earlier text\r\n> more", "Fine by me"},
      {"quote with tab", "Fine\n>\tx", "Fine"},
      {"quote without space is kept", "See\n>>x", "See\n>>x"},
      {"original message", "Noted.\n-----Original Message-----\nFrom: x", "Noted."},
      {"original message short form", "Noted.\n-- Original Message", "Noted."},
      {"single hyphen is text", "Noted.\n- Original Message", "Noted.\n- Original Message"},
      {"begins with a quote", "> all quoted\nreply", "> all quoted\nreply"},
      {"attribution on the first line stays", "  \nOn Mon Ann wrote:\n> x", "On Mon Ann wrote:"},
      {"no quote", "  just text  ", "just text"},
      {"lower-case on is text", "Yes\non the other hand she wrote: no", "Yes\non the other hand she wrote: no"},
  };
  for (const auto& c : cases) {
    // The case name is streamed into the failure message, so the failing row can be told apart.
    EXPECT_EQ(cut_quoted_reply(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace veltrin::google::text
