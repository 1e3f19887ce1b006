/*
 * Picks an unsubscribe method for a message and vets web targets. unsubscribe_target splits the
 * List-Unsubscribe header into its <...> items and keeps the first https item that
 * is_safe_public_url accepts. That item becomes one-click only when the post header asks for it;
 * otherwise the first usable mailto item wins, then the web item. is_safe_public_url isolates the
 * host from the authority, and is_public_host rejects local names, private or reserved IPv4 and
 * IPv6 addresses, characters outside plain DNS names, and numeric forms a URL parser may read as
 * an address. unsubscribe_link_in_body walks anchor tags and returns the http(s) href of the first
 * whose text reads as an unsubscribe link.
 */
#include "core/google/text/unsubscribe.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/ascii.h"
#include "core/google/text/entities.h"
#include "core/google/text/html_scan.h"
#include "core/google/text/links.h"
#include "core/google/text/mailto.h"
#include "core/google/text/utf8.h"

namespace veltrin::google::text {
namespace {

std::vector<std::string_view> bracketed_items(std::string_view value) {
  std::vector<std::string_view> items;
  size_t open = value.find('<');
  while (open != std::string_view::npos) {
    const size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    items.push_back(trim(value.substr(open + 1, close - open - 1)));
    open = value.find('<', close + 1);
  }
  return items;
}

bool asks_for_one_click(std::string_view post) {
  const std::string lower = to_ascii_lower(post);
  size_t at = lower.find("list-unsubscribe");
  while (at != std::string::npos) {
    // 16 is the length of 'list-unsubscribe'. Spaces or tabs may surround '=', and lowering the
    // whole header lets 'List-Unsubscribe=One-Click' match.
    size_t i = at + 16;
    while (i < lower.size() && is_space_or_tab(lower[i])) ++i;
    if (i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() && is_space_or_tab(lower[i])) ++i;
      if (std::string_view(lower).substr(i, 9) == "one-click") return true;
    }
    // Searching again from at + 1 lets a later occurrence match when an earlier one is not
    // followed by '=one-click'.
    at = lower.find("list-unsubscribe", at + 1);
  }
  return false;
}

// Dotted decimal with exactly four parts of 0-255 and no leading zeros; nothing otherwise.
std::optional<uint32_t> parse_dotted_ipv4(std::string_view host) {
  uint32_t address = 0;
  int parts = 0;
  size_t start = 0;
  // The '<=' lets the part after the last dot be read. A trailing dot produces an empty part and
  // fails.
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view part = host.substr(start, dot - start);
    // Multi-digit parts with a leading zero are refused, so 0177.0.0.1 is not accepted as dotted
    // decimal.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    uint32_t value = 0;
    for (char c : part) {
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // The count is checked before shifting, so a fifth part never reaches the address.
    if (value > 255 || ++parts > 4) return std::nullopt;
    address = (address << 8) | value;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return address;
}

bool is_public_ipv4(uint32_t address) {
  const auto in = [&](uint32_t network, int prefix) {
    // A prefix of 0 is special-cased because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
  };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || in(0x64400000, 10) || address >= 0xE0000000);
}

// Accepts an optional 0x prefix followed by at least one hex digit. It is used both to spot
// numeric labels and to validate the halves of a mapped address.
bool is_hex_number(std::string_view text) {
  if (starts_with_ignoring_case(text, "0x")) text.remove_prefix(2);
  if (text.empty()) return false;
  for (char c : text) {
    const char lower = ascii_lower(c);
    if (!is_ascii_digit(c) && (lower < 'a' || lower > 'f')) return false;
  }
  return true;
}

bool is_public_ipv6(std::string_view host) {
  // These are textual prefix tests on a host already lowered by is_safe_public_url. fe80: is
  // link-local, and fc and fd are unique-local.
  if (host == "::" || host == "::1") return false;
  if (host.starts_with("fe80:") || host.starts_with("fc") || host.starts_with("fd")) return false;
  // An IPv4-mapped address is judged by the IPv4 address it carries.
  if (host.starts_with("::ffff:")) {
    const std::string_view mapped = host.substr(7);
    if (auto ipv4 = parse_dotted_ipv4(mapped)) return is_public_ipv4(*ipv4);
    // The mapped address may be written as two hex groups. ::ffff:7f00:1 gives 0x7f00 << 16 | 0x1
    // = 0x7f000001, which falls in 127/8 and is refused.
    const size_t colon = mapped.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view high = mapped.substr(0, colon);
    const std::string_view low = mapped.substr(colon + 1);
    // Empty, overlong or 0x-prefixed groups and any other shape after ::ffff: are refused. This
    // also keeps each stoul result within 16 bits.
    if (high.empty() || low.empty() || high.size() > 4 || low.size() > 4 || !is_hex_number(high) ||
        !is_hex_number(low) || high.starts_with("0x") || low.starts_with("0x")) {
      return false;
    }
    return is_public_ipv4(static_cast<uint32_t>(std::stoul(std::string(high), nullptr, 16) << 16 |
                                                std::stoul(std::string(low), nullptr, 16)));
  }
  // Any other IPv6 text is accepted without further parsing.
  return true;
}

bool is_public_host(std::string host) {
  // A bracketed host must end with ']', and the brackets are stripped before the IPv6 test.
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return false;
    return is_public_ipv6(host.substr(1, host.size() - 2));
  }
  // One trailing dot is dropped, so 'localhost.' is judged as 'localhost'.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".internal")) {
    return false;
  }
  // Only plain DNS names and dotted addresses: "%", "\\" and the like would be decoded or
  // reinterpreted by a URL parser into a different host than the one judged here.
  for (char c : host) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  if (auto ipv4 = parse_dotted_ipv4(host)) return is_public_ipv4(*ipv4);
  // URL parsers read numeric hosts in shorter forms (one number, hexadecimal or octal parts,
  // fewer than four parts) as IPv4 addresses; refuse those forms rather than decode every one.
  if (host.find('.') == std::string::npos && is_hex_number(host)) return false;
  size_t start = 0;
  std::string_view last_label;
  // Every label is checked. A 0x hex label or a decimal label with a leading zero, as in
  // 0x7f.0.0.1 or 0177.0.0.1, refuses the host.
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    last_label = std::string_view(host).substr(start, dot - start);
    if (starts_with_ignoring_case(last_label, "0x") && is_hex_number(last_label)) return false;
    if (last_label.size() > 1 && last_label[0] == '0' && is_ascii_digit(last_label[1])) return false;
    start = dot + 1;
  }
  // The last label must contain a non-digit. So 127.1 and 1.2.3, which failed the four-part parse,
  // are refused while list.org passes.
  return last_label.find_first_not_of("0123456789") != std::string_view::npos;
}

bool is_lower_letter(char c) {
  return c >= 'a' && c <= 'z';
}

// Link text, already lower case, that begins with "unsubscribe" after non-letters or ends with
// "unsubscribe" followed by non-letters.
bool reads_as_unsubscribe(std::string_view lower_text) {
  // Text over 40 code points never counts, as with the "If you no longer wish ... unsubscribe"
  // case.
  if (count_code_points(lower_text) > 40) return false;
  constexpr std::string_view kWord = "unsubscribe";
  size_t begin = 0;
  while (begin < lower_text.size() && !is_lower_letter(lower_text[begin])) ++begin;
  if (lower_text.substr(begin).starts_with(kWord)) return true;
  size_t end = lower_text.size();
  while (end > 0 && !is_lower_letter(lower_text[end - 1])) --end;
  return lower_text.substr(0, end).ends_with(kWord);
}

std::string collapsed_link_text(std::string_view html) {
  // The '» <b>Unsubscribe</b> here' test case relies on inner tags being removed. Lowering is
  // ASCII-only, matching the lower-case word test.
  return to_ascii_lower(text_between_tags(html));
}

}  // namespace

bool is_safe_public_url(std::string_view url) {
  if (!starts_with_ignoring_case(url, "https://")) return false;
  std::string_view rest = url.substr(8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // White space anywhere in the authority refuses the URL outright.
  if (authority.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::string_view host_and_port =
      authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  std::string_view host = host_and_port;
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // Lowering lets the local-name suffixes and IPv6 prefixes match whatever case the URL used.
  return is_public_host(to_ascii_lower(host));
}

UnsubscribeTarget unsubscribe_target(std::string_view list_unsubscribe, std::string_view list_unsubscribe_post) {
  const std::vector<std::string_view> items = bracketed_items(list_unsubscribe);
  std::optional<std::string_view> web;
  for (auto item : items) {
    // Only the first accepted item is kept, so private hosts are passed over for a later public
    // one.
    if (starts_with_ignoring_case(item, "https:") && is_safe_public_url(item)) {
      web = item;
      break;
    }
  }
  // One-click needs both a safe web item and the post header. Without the header, mail outranks
  // web even when a web item exists.
  if (web && asks_for_one_click(list_unsubscribe_post)) return {UnsubscribeKind::one_click, std::string(*web), "", ""};
  for (auto item : items) {
    const auto mailto = parse_mailto(item);
    // Non-mailto items and addresses that fail is_well_formed_address are passed over, so a later
    // mailto item can still be chosen.
    if (!mailto || !is_well_formed_address(mailto->to)) continue;
    const std::string subject = mailto->subject.empty() ? "unsubscribe" : mailto->subject;
    // A missing subject defaults to 'unsubscribe'. Any subject is cut to kUnsubscribeSubjectLimit
    // code points, so 300 x's become 200.
    return {UnsubscribeKind::mail, "", mailto->to, std::string(first_code_points(subject, kUnsubscribeSubjectLimit))};
  }
  if (web) return {UnsubscribeKind::web, std::string(*web), "", ""};
  // A default target has kind none and empty strings.
  return {};
}

std::optional<std::string> unsubscribe_link_in_body(std::string_view html) {
  size_t from = 0;
  while (auto tag = next_html_tag(html, from)) {
    from = tag->end;
    // Only opening a tags that have an href attribute are considered.
    const HtmlAttribute* href = tag->closing || tag->name != "a" ? nullptr : tag->attribute("href");
    if (href == nullptr) continue;
    // The link text runs from the end of the tag to the first '</a' after it, matched regardless
    // of case.
    const size_t close = find_ignoring_case(html, "</a", tag->end);
    if (close == std::string_view::npos) return std::nullopt;  // no later link is closed either
    // Links whose text does not read as unsubscribe are skipped, so the first matching link wins,
    // not the first link.
    if (!reads_as_unsubscribe(collapsed_link_text(html.substr(tag->end, close - tag->end)))) continue;
    // Attribute values are written with entities ("&amp;" between query parameters).
    std::string target(trim(decode_entities(href->value)));
    // Unlike header targets, plain http is allowed here. A matching link with a javascript: or
    // mailto: href is skipped and the search goes on.
    if (starts_with_ignoring_case(target, "http:") || starts_with_ignoring_case(target, "https:")) return target;
  }
  return std::nullopt;
}

}  // namespace veltrin::google::text
