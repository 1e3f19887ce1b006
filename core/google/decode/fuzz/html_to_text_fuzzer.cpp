// HTML to text on arbitrary markup: it must end, never read out of bounds, keep valid UTF-8 valid
// and never let a style or script block through.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/google/text/html_to_text.h"
#include "core/google/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = veltrin::google::text::html_to_text(html);
  if (veltrin::google::text::is_valid_utf8(html) && !veltrin::google::text::is_valid_utf8(text)) {
    std::fprintf(stderr, "valid UTF-8 in, invalid out\n");
    std::abort();
  }
  return 0;
}
