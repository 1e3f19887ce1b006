/*
 * Tests the display-free shell conversions with tables of inputs and expected outputs. It covers
 * accelerators, including case, repeated modifiers and rejected keys, and JavaScript literal
 * escaping, including a JSON round trip of a bridge frame. It also checks the page-address-to-file
 * mapping and reading a start time from /proc stat text.
 */
#include "host/platform/linux/shell_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace veltrin::host {
namespace {

TEST(GtkAccelerator, ConvertsTheMenuNotation) {
  struct Case {
    std::string_view accelerator;
    std::optional<std::string> expected;
  };
  // "Ctrl+Ctrl+1" shows a repeated modifier is written once. "Ctrl+" fails on its empty key. F0,
  // F25 and F01 fail the 1 to 24 range or the leading-zero check.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+D", "<Control><Shift>d"},
      {"cmdorctrl+shift+d", "<Control><Shift>d"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"CommandOrControl+Plus", "<Control>plus"},
      {"Shift+F12", "<Shift>F12"},
      {"Ctrl+Ctrl+1", "<Control>1"},
      {"Esc", "Escape"},
      {"PageDown", "Page_Down"},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Hyper+D", std::nullopt},
      {"Ctrl+DD", std::nullopt},
      {"F0", std::nullopt},
      {"F25", std::nullopt},
      {"F01", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(gtk_accelerator(test.accelerator), test.expected) << test.accelerator;
  }
}

TEST(JavascriptStringLiteral, EscapesWhatCouldEndTheLiteralOrTheScript) {
  EXPECT_EQ(javascript_string_literal(""), R"("")");
  EXPECT_EQ(javascript_string_literal(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
  EXPECT_EQ(javascript_string_literal("a\nb\rc\td"), R"("a\nb\rc\td")");
  EXPECT_EQ(javascript_string_literal(std::string_view("\0\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(javascript_string_literal("</script><!--"), R"("\u003c/script\u003e\u003c!--")");
  // U+2028 is the UTF-8 bytes E2 80 A8, and its escape replaces all three bytes.
  EXPECT_EQ(javascript_string_literal("line\u2028para\u2029end"), R"("line\u2028para\u2029end")");
  // Other characters, including neighbours of U+2028 in UTF-8, pass through unchanged.
  EXPECT_EQ(javascript_string_literal("é \u2027 \u202a 😀"), "\"é \u2027 \u202a 😀\"");
  // A truncated sequence at the end is left alone rather than read past.
  EXPECT_EQ(javascript_string_literal("\xe2\x80"), "\"\xe2\x80\"");
}

TEST(JavascriptStringLiteral, ABridgeFrameSurvivesTheRoundTrip) {
  // The page parses what the literal evaluates to; decoding the literal as JSON (a subset of
  // JavaScript string syntax for what we emit) must give back the very frame.
  nlohmann::json payload = {{"text", "</script>\u2028\"\\\n\x01 ünïcode"}};
  std::string frame = nlohmann::json{{"event", "state"}, {"payload", payload}}.dump();
  nlohmann::json decoded = nlohmann::json::parse(javascript_string_literal(frame));
  EXPECT_EQ(decoded.get<std::string>(), frame);
  // The frame's own quotes come out as \" inside the literal passed to the receiver.
  EXPECT_EQ(page_receive_script(R"({"id":1,"ok":null})"),
            R"(window.__veltrinBridgeReceive?.("{\"id\":1,\"ok\":null}");)");
}

TEST(InterfacePath, NamesTheEmbeddedFileOnlyInsideThePageOrigin) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"veltrin://app/index.html", "index.html"},
      {"veltrin://app/fonts/fonts.css?v=2#top", "fonts/fonts.css"},
      {"veltrin://app/", ""},
      {"veltrin://app", ""},
      {"veltrin://app?x=1", ""},
      {"veltrin://apple/index.html", std::nullopt},
      {"veltrin://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(interface_path(test.uri), test.expected) << test.uri;
  }
}

TEST(ProcessStartTicks, ReadsField22AfterTheCommandName) {
  // Fields count the pid as 1 and the name as 2, so 987654 is the twentieth field after the last
  // ')'.
  EXPECT_EQ(process_start_ticks("4242 (veltrin) S 1 4242 4242 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 987654 1 2 3"),
            987654);
  // A command name holding ") " must not shift the fields.
  EXPECT_EQ(process_start_ticks("7 (a) b (c) R 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 55 0"), 55);
  // Too few fields after the name gives nothing rather than some other field.
  EXPECT_EQ(process_start_ticks("7 (short) R 1 2 3"), std::nullopt);
  EXPECT_EQ(process_start_ticks("no parenthesis"), std::nullopt);
}

}  // namespace
}  // namespace veltrin::host
