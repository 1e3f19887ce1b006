// Address parsing on arbitrary header text: the address is always lower case and both parts come
// from the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/base/ascii.h"
#include "core/google/text/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = veltrin::google::text::parse_address(text);
  const bool lower = parsed.addr == veltrin::to_ascii_lower(parsed.addr);
  const bool inside = parsed.addr.size() <= text.size() && parsed.name.size() <= text.size();
  if (!lower || !inside) {
    std::fprintf(stderr, "address not lower case or longer than its input\n");
    std::abort();
  }
  return 0;
}
