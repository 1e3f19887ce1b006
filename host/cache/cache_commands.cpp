// The four cache commands: base64 on the way in and out, the cache itself in disk_cache.cpp.
#include "host/cache/disk_cache.h"
#include "host/files/downloads.h"

namespace veltrin::host {
namespace {

// The base64url alphabet: positions 62 and 63 are '-' and '_' rather than '+' and '/', and no
// padding character is ever emitted.
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bits eight at a time and emits one character per whole 6-bit group; a tail of 2 or 4
// bits is shifted left with zeros into a last character. One byte 0xFB gives group 62 ('-') and
// tail 11 padded to 110000 ('w'), so "-w".
std::string encode_base64url(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      text.push_back(kUrlAlphabet[(bits >> bit_count) & 0x3F]);
    }
  }
  if (bit_count > 0) text.push_back(kUrlAlphabet[(bits << (6 - bit_count)) & 0x3F]);
  return text;
}

}  // namespace

// Each handler captures its own copy of the cache, which holds only the data folder. Arguments are
// read without type checks, so the catalog specs checked before dispatch are what keep them well
// typed.
void register_cache_commands(CommandTable& table, std::filesystem::path data_folder) {
  DiskCache cache(std::move(data_folder));
  table.register_handler("cache_read", BlockingHandler([cache](const Json& arguments) -> Result<Json> {
                           auto bytes = VELTRIN_TRY(cache.read(arguments["key"].get_ref<const std::string&>()));
                           // A missing entry answers null, which callers can tell apart from a
                           // stored empty payload, answered as an empty text.
                           return bytes ? Json(encode_base64url(*bytes)) : Json(nullptr);
                         }));
  table.register_handler("cache_write", BlockingHandler([cache](const Json& arguments) -> Result<Json> {
                           auto bytes = VELTRIN_TRY(decode_b64(arguments["dataB64"].get_ref<const std::string&>()));
                           VELTRIN_TRY(cache.write(arguments["key"].get_ref<const std::string&>(), bytes,
                                                   arguments["capBytes"].get<std::uint64_t>()));
                           return Json(nullptr);
                         }));
  table.register_handler("cache_stats", BlockingHandler([cache](const Json&) -> Result<Json> {
                           auto stats = VELTRIN_TRY(cache.stats());
                           return Json{{"bytes", stats.bytes}, {"files", stats.files}};
                         }));
  table.register_handler("cache_clear", BlockingHandler([cache](const Json&) -> Result<Json> {
                           return Json(VELTRIN_TRY(cache.clear()));
                         }));
}

}  // namespace veltrin::host
