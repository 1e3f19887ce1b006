#include "core/google/compose/reply.h"

#include <gtest/gtest.h>

namespace veltrin::google::compose {
namespace {

// A fixed rendering keeps the expected texts readable; the default rendering has its own test.
std::string fixed_time(std::int64_t ms) {
  return "T" + std::to_string(ms);
}

DecodedMessage message(std::string from_name, std::string from_addr, std::int64_t ts, std::string text,
                       std::string html = "") {
  DecodedMessage m;
  m.from_name = std::move(from_name);
  m.from_addr = std::move(from_addr);
  m.ts = ts;
  m.body_text = std::move(text);
  m.body_html = std::move(html);
  return m;
}

TEST(SubjectPrefix, KeepsAnExistingPrefixAndAddsOneOtherwise) {
  struct Case {
    std::string subject;
    SubjectPrefix prefix;
    std::string out;
  } cases[] = {
      {"Lunch", SubjectPrefix::reply, "Re: Lunch"},
      {"RE: Lunch", SubjectPrefix::reply, "RE: Lunch"},
      {"re : Lunch", SubjectPrefix::reply, "re : Lunch"},
      {"Fw: Lunch", SubjectPrefix::forward, "Fw: Lunch"},
      {"FWD:Lunch", SubjectPrefix::forward, "FWD:Lunch"},
      {"Re: Lunch", SubjectPrefix::forward, "Fwd: Re: Lunch"},
      {"Fwd: Lunch", SubjectPrefix::reply, "Re: Fwd: Lunch"},
      {"Reply needed", SubjectPrefix::reply, "Re: Reply needed"},
      {"Fwdx: a", SubjectPrefix::forward, "Fwd: Fwdx: a"},
      {"", SubjectPrefix::reply, "Re:"},
      {"   ", SubjectPrefix::forward, "Fwd:"},
  };
  for (const auto& c : cases) EXPECT_EQ(subject_with_prefix(c.subject, c.prefix), c.out) << c.subject;
  EXPECT_EQ(subject_for_new_message(""), "(no subject)");
  EXPECT_EQ(subject_for_new_message(" \n"), "(no subject)");
  EXPECT_EQ(subject_for_new_message("Hello"), "Hello");
}

TEST(ThreadingHeaders, OnlyAWellFormedMessageIdThreads) {
  struct Case {
    std::optional<std::string> id;
    bool threads;
  } cases[] = {
      {"<abc.1@mail.example.com>", true},
      {"  <abc@x>\r\n", true},
      {std::nullopt, false},
      {"", false},
      {"abc@x", false},
      {"<abc>", false},
      {"<a@b@c>", false},
      {"<a b@c>", false},
      {"<a@b>\r\nBcc: evil@x", false},
      {"<<a@b>>", false},
      {"<@b>", false},
      {"<a@>", false},
  };
  for (const auto& c : cases) {
    DecodedMessage m;
    m.message_id = c.id;
    const auto headers = threading_headers(m);
    EXPECT_EQ(headers.has_value(), c.threads) << c.id.value_or("(none)");
    if (headers) {
      const std::string trimmed = c.id->substr(c.id->find('<'), c.id->find('>') - c.id->find('<') + 1);
      EXPECT_EQ(headers->inReplyTo, trimmed);
      EXPECT_EQ(headers->references, trimmed);
    }
  }
}

TEST(FormatMessageTime, ShortWeekdayMonthDayYearAndTwoDigitTime) {
  EXPECT_EQ(format_message_time(0), "Thu, Jan 1, 1970, 00:00");
  EXPECT_EQ(format_message_time(1781532300000), "Mon, Jun 15, 2026, 14:05");
  EXPECT_EQ(format_message_time(1781532300000, 120), "Mon, Jun 15, 2026, 16:05");
  EXPECT_EQ(format_message_time(1781532300000, -15 * 60), "Sun, Jun 14, 2026, 23:05");
  EXPECT_EQ(format_message_time(951782400000), "Tue, Feb 29, 2000, 00:00");
}

TEST(ReplyBody, WithoutQuoteTheTextAndItsHtml) {
  ReplyInput input;
  input.text = "Thanks <all> & \"you\"\nBob's here  \n\n";
  EXPECT_EQ(reply_body(input, fixed_time),
            (ComposedBody{"Thanks <all> & \"you\"\nBob's here",
                          "<div>Thanks &lt;all&gt; &amp; &quot;you&quot;<br>Bob&#39;s here</div>"}));
  input.rich_html = "<p><b>Thanks</b></p>";
  EXPECT_EQ(reply_body(input, fixed_time).html, "<p><b>Thanks</b></p>");
}

TEST(ReplyBody, GmailSignatureGoesBelowTheTextAndAboveTheQuote) {
  const DecodedMessage quoted = message("Alice", "alice@example.com", 42, "Line 1\nLine 2");
  ReplyInput input;
  input.text = "Sure.";
  input.gmail_signature = "<div>Bob <b>Builder</b><br>Builders &amp; Co</div>";
  input.quoted = &quoted;
  const auto body = reply_body(input, fixed_time);
  EXPECT_EQ(body.text,
            "Sure.\n\nBob Builder\nBuilders & Co\n\n"
            "On T42, Alice <alice@example.com> wrote:\n> Line 1\n> Line 2");
  EXPECT_EQ(body.html,
            "<div>Sure.</div><br><div><div>Bob <b>Builder</b><br>Builders &amp; Co</div></div>"
            "<br><div class=\"gmail_quote\">On T42, Alice &lt;alice@example.com&gt; wrote:"
            "<br><blockquote class=\"gmail_quote\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;"
            "padding-left:1ex\"><div>Line 1<br>Line 2</div></blockquote></div>");
}

TEST(ReplyBody, QuotedHtmlLosesDocumentTagsRemoteContentAndDataImages) {
  const DecodedMessage quoted =
      message("bob@example.com", "bob@example.com", 7, "text",
              "<!DOCTYPE html><html><head><style>p{}</style></head><body onload=\"x()\"><p>Hi</p>"
              "<img src=\"https://tracker.example/p.gif\"><img src=\"data:image/png;base64,AAAA\"><img "
              "src=\"cid:a\"></body></html>");
  ReplyInput input;
  input.text = "ok";
  input.quoted = &quoted;
  const auto body = reply_body(input, fixed_time);
  EXPECT_EQ(body.text, "ok\n\nOn T7, bob@example.com wrote:\n> text");
  EXPECT_NE(body.html.find("bob@example.com wrote:<br><blockquote"), std::string::npos);
  EXPECT_NE(body.html.find("\"><p>Hi</p><img><img src=\"cid:a\"></blockquote></div>"), std::string::npos) << body.html;
}

TEST(ForwardBlock, MessagesOldestFirstUnderTheHeader) {
  const std::vector<DecodedMessage> messages = {
      message("Alice", "alice@example.com", 1, "First\nmessage"),
      message("", "bob@example.com", 2, "Second",
              "<html><body><p>Second</p><img src=\"https://cdn.example/i.png\"><script>x</script></body></html>"),
  };
  const auto block = forward_block(messages, fixed_time);
  EXPECT_EQ(block.count, 2u);
  EXPECT_EQ(block.text,
            "\n\n---------- Forwarded message ----------\n"
            "--- Alice (T1)\nFirst\nmessage\n\n"
            "--- bob@example.com (T2)\nSecond");
  EXPECT_EQ(block.html,
            "<div class=\"gmail_quote\">---------- Forwarded message ----------<br><br>"
            "<div class=\"gmail_attr\">--- Alice (T1)</div><div>First<br>message</div><br><br>"
            "<div class=\"gmail_attr\">--- bob@example.com (T2)</div><p>Second</p>"
            "<img src=\"https://cdn.example/i.png\"></div>");
  // Images are kept in a forward, so the composer must warn before they are fetched.
  EXPECT_TRUE(block.hasRemote);
  EXPECT_FALSE(forward_block({messages[0]}, fixed_time).hasRemote);
}

TEST(AppendBlock, ConcatenatesTextAndJoinsHtml) {
  const ComposedBody body{"Hi", "<div>Hi</div>"};
  EXPECT_EQ(append_block(body, ComposedBody{"\n\nblock", "<div>block</div>"}),
            (ComposedBody{"Hi\n\nblock", "<div>Hi</div><br><div>block</div>"}));
  EXPECT_EQ(append_block(body, std::nullopt), body);
}

}  // namespace
}  // namespace veltrin::google::compose
