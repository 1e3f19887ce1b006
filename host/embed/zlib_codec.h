// zlib compression of the embedded interface files: the generator compresses at build time, the
// program inflates on request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin::host {

// The zlib stream of `bytes` at the best compression level.
std::string deflate_bytes(std::string_view bytes);

// The `size` bytes that `compressed` inflates to; nothing when the stream is damaged or its length
// is not exactly `size`.
std::optional<std::string> inflate_bytes(std::string_view compressed, std::size_t size);

}  // namespace veltrin::host
