/*
 * Thin wrappers over zlib's one-shot compress2 and uncompress: the whole text stays in memory, and
 * the inflated size must be known in advance.
 */
#include "host/embed/zlib_codec.h"

#include <zlib.h>

#include <stdexcept>

namespace veltrin::host {

std::string deflate_bytes(std::string_view bytes) {
  uLongf bound = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(bound, '\0');
  int status = compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(bytes.data()),
                         static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
  if (status != Z_OK) throw std::runtime_error("zlib could not compress");
  // compress2 sets bound to the bytes it actually wrote, so the worst-case buffer shrinks to the
  // stream.
  out.resize(bound);
  return out;
}

std::optional<std::string> inflate_bytes(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  uLongf length = static_cast<uLongf>(size);
  // uncompress() wants a non-null destination even for an empty result.
  Bytef empty = 0;
  Bytef* destination = size == 0 ? &empty : reinterpret_cast<Bytef*>(out.data());
  int status = uncompress(destination, &length, reinterpret_cast<const Bytef*>(compressed.data()),
                          static_cast<uLong>(compressed.size()));
  // A stream that inflates to fewer than size bytes still gives Z_OK, hence the length check; one
  // that needs more fails with Z_BUF_ERROR.
  if (status != Z_OK || length != size) return std::nullopt;
  return out;
}

}  // namespace veltrin::host
