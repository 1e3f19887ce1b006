// mailto: decoding of text from strangers: one-line fields never carry a line break or control
// character, and every field keeps to its length limit.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/google/text/links.h"
#include "core/google/text/mailto.h"
#include "core/google/text/utf8.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace text = veltrin::google::text;
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto mailto = text::parse_mailto(std::string("mailto:") + std::string(url));
  check(mailto.has_value(), "a mailto: URL did not parse");
  for (const std::string* field : {&mailto->to, &mailto->cc, &mailto->bcc, &mailto->subject}) {
    check(!has_control(*field), "a one-line field carries a control character");
  }
  for (const std::string* field : {&mailto->to, &mailto->cc, &mailto->bcc}) {
    check(text::count_code_points(*field) <= text::kMailtoRecipientsLimit, "recipients over the limit");
  }
  check(text::count_code_points(mailto->subject) <= text::kMailtoSubjectLimit, "subject over the limit");
  check(text::count_code_points(mailto->body) <= text::kMailtoBodyLimit, "body over the limit");
  check(mailto->body.find('\r') == std::string::npos, "body keeps a carriage return");
  (void)text::link_kind(url);
  (void)text::parse_mailto(url);
  return 0;
}
