#include "core/google/text/charset.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

#include "core/base/ascii.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Charset names are short tokens; anything else (a path, an iconv option such as "//IGNORE", a
// whole header pasted into the parameter) is not a name and reads as UTF-8.
bool is_charset_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_' && c != '.' && c != ':' && c != '+') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string iconv_charset_name(std::string_view charset) {
  std::string_view name = trim(charset);
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
    name = trim(name.substr(1, name.size() - 2));
  }
  if (!is_charset_name(name)) return {};
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"utf-8", ""},
      {"utf8", ""},
      {"us-ascii", ""},
      {"ascii", ""},
      {"ansi_x3.4-1968", ""},
      {"iso-8859-1", "CP1252"},
      {"iso8859-1", "CP1252"},
      {"iso_8859-1", "CP1252"},
      {"latin1", "CP1252"},
      {"l1", "CP1252"},
      {"iso-8859-8-i", "ISO-8859-8"},
      {"iso-8859-8-e", "ISO-8859-8"},
      {"iso-8859-6-i", "ISO-8859-6"},
      {"iso-8859-6-e", "ISO-8859-6"},
      {"iso-8859-11", "CP874"},
      {"tis-620", "CP874"},
      {"ks_c_5601-1987", "CP949"},
      {"euc-kr", "CP949"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"gb2312", "GB18030"},
      {"gbk", "GB18030"},
      {"x-gbk", "GB18030"},
      {"cp936", "GB18030"},
      {"euc-cn", "GB18030"},
      {"shift_jis", "CP932"},
      {"shift-jis", "CP932"},
      {"x-sjis", "CP932"},
      {"sjis", "CP932"},
      {"ms_kanji", "CP932"},
      {"windows-31j", "CP932"},
      {"big5", "BIG5-HKSCS"},
      {"unicode-1-1-utf-7", "UTF-7"},
  };
  for (const auto& [alias, iconv_name] : kAliases) {
    if (equals_ignoring_case(name, alias)) return std::string(iconv_name);
  }
  return std::string(name);
}

std::string convert_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string name = iconv_charset_name(charset);
  if (name.empty()) return to_valid_utf8(bytes);
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return to_valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_pointer = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(converter, &in, &in_left, &out_pointer, &out_left);
    out.append(buffer, static_cast<size_t>(out_pointer - buffer));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // An invalid or truncated sequence: mark it and go on with the next byte.
    out.append(kReplacementCharacter);
    ++in;
    --in_left;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  char* out_pointer = buffer;
  size_t out_left = sizeof buffer;
  iconv(converter, nullptr, nullptr, &out_pointer, &out_left);
  out.append(buffer, static_cast<size_t>(out_pointer - buffer));
  iconv_close(converter);
  // iconv writes only valid UTF-8, and the marks are valid too: no second pass is needed.
  return out;
}

}  // namespace veltrin::google::text
