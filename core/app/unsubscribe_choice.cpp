// Choosing how to unsubscribe, with the web candidates judged twice: the host as written (the text
// rules), then every address it resolves to. A public-looking name that points into the user's own
// network is dropped like a private address written out, and the address that passed is the one
// the POST connects to, so no second lookup can answer differently between check and use.
#include <algorithm>

#include "core/app/thread_actions.h"
#include "core/base/ascii.h"
#include "core/google/text/mailto.h"
#include "core/google/text/unsubscribe.h"

namespace veltrin::app {
namespace {

constexpr std::size_t kUrlLimit = 2048;

std::vector<std::string> bracketed(std::string_view value) {
  std::vector<std::string> items;
  std::size_t open = value.find('<');
  while (open != std::string_view::npos) {
    const std::size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    items.emplace_back(value.substr(open + 1, close - open - 1));
    open = value.find('<', close + 1);
  }
  return items;
}

bool starts_with_https(std::string_view url) {
  return starts_with_ignoring_case(url, "https://");
}

std::string_view authority_of(std::string_view url) {
  std::string_view rest = url.substr(8);
  return rest.substr(0, rest.find_first_of("/?#\\"));
}

// The address a resolver answered, wrapped so the URL host test can judge it.
bool address_is_public(const std::string& address) {
  const bool v6 = address.find(':') != std::string::npos;
  return google::text::is_safe_public_url("https://" + (v6 ? "[" + address + "]" : address) + "/");
}

}  // namespace

std::string url_host(std::string_view url) {
  if (!starts_with_https(url)) return {};
  std::string_view authority = authority_of(url);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = std::string(authority.substr(1, close - 1));
  } else {
    host = std::string(authority.substr(0, authority.find(':')));
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  return to_ascii_lower(host);
}

bool acceptable_unsubscribe_url(std::string_view url) {
  if (url.size() > kUrlLimit || !starts_with_https(url)) return false;
  const std::string_view authority = authority_of(url);
  // No user name or password, and no port but the default: a mail does not get to choose where
  // on a host the client knocks, nor to smuggle credentials into a request.
  if (authority.find('@') != std::string_view::npos) return false;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    if (authority.substr(colon + 1) != "443") return false;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return google::text::is_safe_public_url(url);
}

bool is_private_address(std::string_view address) {
  return !address_is_public(std::string(address));
}

std::string shown_download_path(std::string_view path) {
  constexpr std::string_view kFolder = "/Downloads/";
  const auto at = path.rfind(kFolder);
  if (at == std::string_view::npos) return std::string(path);
  return "Downloads/" + std::string(path.substr(at + kFolder.size()));
}

Task<UnsubscribeChoice> choose_unsubscribe(
    std::string list_unsub, std::string list_unsub_post, std::string body_html,
    std::function<Task<Result<std::vector<std::string>>>(std::string host)> resolve) {
  // The web candidates that pass the written-host test and resolve to public addresses only.
  std::string kept_header;
  std::vector<std::pair<std::string, std::string>> checked;  // {url, address}
  const auto items = bracketed(list_unsub);
  for (const auto& item : items) {
    if (starts_with_https(item)) {
      if (!acceptable_unsubscribe_url(item) || !resolve) continue;
      std::string host = url_host(item);
      auto resolved = co_await resolve(std::move(host));
      if (!resolved.ok() || resolved.value().empty()) continue;
      const auto& addresses = resolved.value();
      if (std::any_of(addresses.begin(), addresses.end(), [](const std::string& a) { return is_private_address(a); })) {
        continue;
      }
      checked.emplace_back(item, addresses.front());
    } else if (item.starts_with("http:") || item.starts_with("HTTP:")) {
      continue;
    }
    kept_header += "<" + item + ">, ";
  }
  const auto target = google::text::unsubscribe_target(kept_header, list_unsub_post);
  UnsubscribeChoice choice;
  auto address_of = [&checked](const std::string& url) {
    for (const auto& [candidate, address] : checked) {
      if (candidate == url) return address;
    }
    return std::string();
  };
  switch (target.kind) {
    case google::text::UnsubscribeKind::one_click:
      choice.method = UnsubscribeChoice::Method::kOneClick;
      choice.url = target.url;
      choice.address = address_of(target.url);
      co_return choice;
    case google::text::UnsubscribeKind::mail:
      choice.method = UnsubscribeChoice::Method::kMail;
      choice.to = google::text::clean_one_line(target.to);
      choice.subject = google::text::clean_one_line(target.subject);
      co_return choice;
    case google::text::UnsubscribeKind::web:
      choice.method = UnsubscribeChoice::Method::kPage;
      choice.url = target.url;
      co_return choice;
    case google::text::UnsubscribeKind::none: break;
  }
  if (auto link = google::text::unsubscribe_link_in_body(body_html)) {
    if (link->size() <= kUrlLimit) {
      choice.method = UnsubscribeChoice::Method::kPage;
      choice.url = *link;
    }
  }
  co_return choice;
}

}  // namespace veltrin::app
