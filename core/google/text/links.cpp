#include "core/google/text/links.h"

#include <array>

#include "core/base/ascii.h"

namespace veltrin::google::text {
namespace {

bool is_word_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
}
bool ends_link(char c) {
  return is_white_space(c) || c == '<' || c == '>' || c == '"' || c == '\'';
}

size_t run_until_link_end(std::string_view text, size_t from) {
  while (from < text.size() && !ends_link(text[from])) ++from;
  return from;
}

// Length of `[\w.+-]+@[\w-]+\.[\w.-]+` at `start`, 0 when it does not match. On failure
// `fails_until` is set to the end of the local-part run: every later start inside it fails too.
size_t match_email(std::string_view text, size_t start, size_t& fails_until) {
  size_t i = start;
  while (i < text.size() && (is_word_char(text[i]) || text[i] == '.' || text[i] == '+' || text[i] == '-')) ++i;
  fails_until = i;
  if (i == start || i >= text.size() || text[i] != '@') return 0;
  ++i;
  const size_t domain = i;
  while (i < text.size() && (is_word_char(text[i]) || text[i] == '-')) ++i;
  if (i == domain || i >= text.size() || text[i] != '.') return 0;
  ++i;
  const size_t rest = i;
  while (i < text.size() && (is_word_char(text[i]) || text[i] == '.' || text[i] == '-')) ++i;
  return i == rest ? 0 : i - start;
}

// Length of a bare host ending in a known top-level domain, with an optional path, at `start`.
// On failure `fails_until` is set to the end of the host run: later starts inside it see the same
// or fewer candidate dots, so they fail too.
size_t match_bare_host(std::string_view text, size_t start, size_t& fails_until) {
  static constexpr std::array<std::string_view, 15> kDomains = {"com", "org", "net", "edu", "gov", "io",   "co", "dev",
                                                                "app", "ai",  "me",  "us",  "uk",  "info", "xyz"};
  const auto is_host_char = [](char c) { return is_word_char(c) || c == '-'; };
  if (start >= text.size() || !is_host_char(text[start])) return 0;
  // The longest run of labels; then the longest prefix of it that ends in ".<domain>" at a word end.
  size_t run_end = start;
  while (run_end < text.size() && (is_host_char(text[run_end]) || text[run_end] == '.')) ++run_end;
  size_t host_end = 0;
  for (size_t dot = text.rfind('.', run_end); dot != std::string_view::npos && dot > start;
       dot = text.rfind('.', dot - 1)) {
    if (text[dot - 1] == '.') continue;  // an empty label
    for (auto domain : kDomains) {
      const size_t end = dot + 1 + domain.size();
      if (end <= run_end && equals_ignoring_case(text.substr(dot + 1, domain.size()), domain) &&
          (end >= text.size() || !is_word_char(text[end]))) {
        host_end = std::max(host_end, end);
      }
    }
    if (host_end != 0) break;
  }
  if (host_end == 0) {
    fails_until = run_end;
    return 0;
  }
  if (host_end < text.size() && text[host_end] == '/') return run_until_link_end(text, host_end) - start;
  return host_end - start;
}

// Positions before which the e-mail and bare host forms are known to fail; they keep the scan
// linear over long runs of word characters such as encoded blobs.
struct KnownFailures {
  size_t email = 0;
  size_t bare_host = 0;
};

struct Match {
  size_t length = 0;
  bool has_scheme = false;
  bool email = false;
};

Match match_link(std::string_view text, size_t start, KnownFailures& known) {
  const std::string_view rest = text.substr(start);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_ignoring_case(rest, scheme)) {
      const size_t end = run_until_link_end(text, start + scheme.size());
      if (end > start + scheme.size()) return {end - start, true, false};
    }
  }
  if (starts_with_ignoring_case(rest, "www.")) {
    const size_t end = run_until_link_end(text, start + 4);
    if (end > start + 4) return {end - start, false, false};
  }
  if (start >= known.email) {
    if (const size_t length = match_email(text, start, known.email)) return {length, false, true};
  }
  if (start >= known.bare_host) {
    if (const size_t length = match_bare_host(text, start, known.bare_host)) return {length, false, false};
  }
  return {};
}

void append_text(std::vector<TextPiece>& pieces, std::string_view text) {
  if (text.empty()) return;
  if (!pieces.empty() && !pieces.back().href) {
    pieces.back().text.append(text);
  } else {
    pieces.push_back({std::string(text), std::nullopt});
  }
}

}  // namespace

std::vector<TextPiece> find_links(std::string_view text) {
  std::vector<TextPiece> pieces;
  size_t copied = 0;
  size_t i = 0;
  KnownFailures known;
  while (i < text.size()) {
    const Match match = match_link(text, i, known);
    if (match.length == 0) {
      ++i;
      continue;
    }
    std::string_view link = text.substr(i, match.length);
    size_t link_start = i;
    const size_t match_end = i + match.length;
    while (!link.empty() && std::string_view(".,;:!?)]").find(link.back()) != std::string_view::npos) {
      link.remove_suffix(1);
    }
    if (!match.has_scheme && !match.email) {
      // "Thanks.www.example.com": a sentence run into an address; the link starts at "www.".
      const std::string_view host = link.substr(0, link.find('/'));
      const size_t www = host.find(".www.");
      if (www != std::string_view::npos) {
        const std::string_view before = host.substr(0, www);
        const bool has_capital = before.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
        if (has_capital) {
          link.remove_prefix(www + 1);
          link_start += www + 1;
        }
      }
    }
    if (link.empty()) {
      i = match_end;
      continue;
    }
    append_text(pieces, text.substr(copied, link_start - copied));
    std::string href = match.has_scheme ? std::string(link)
                       : match.email    ? "mailto:" + std::string(link)
                                        : "https://" + std::string(link);
    pieces.push_back({std::string(link), std::move(href)});
    copied = link_start + link.size();
    i = match_end;
  }
  append_text(pieces, text.substr(copied));
  return pieces;
}

LinkAction link_kind(std::string_view url) {
  const std::string_view trimmed = trim(url);
  if (starts_with_ignoring_case(trimmed, "mailto:")) {
    auto mailto = parse_mailto(trimmed);
    if (!mailto) return {};
    return {LinkKind::compose, std::move(mailto)};
  }
  for (std::string_view scheme : {"http:", "https:", "tel:"}) {
    if (starts_with_ignoring_case(trimmed, scheme)) return {LinkKind::open_in_system, std::nullopt};
  }
  return {};
}

bool is_well_formed_address(std::string_view address) {
  const auto is_run_char = [](char c) { return c != '@' && c != ',' && !is_white_space(c); };
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : address.substr(0, at)) {
    if (!is_run_char(c)) return false;
  }
  const std::string_view domain = address.substr(at + 1);
  for (char c : domain) {
    if (!is_run_char(c)) return false;
  }
  // "such a run, a dot and such a run": some dot with text on both sides.
  for (size_t dot = domain.find('.'); dot != std::string_view::npos; dot = domain.find('.', dot + 1)) {
    if (dot > 0 && dot + 1 < domain.size()) return true;
  }
  return false;
}

}  // namespace veltrin::google::text
