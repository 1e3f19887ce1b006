// Choosing how to unsubscribe from a mailing list: from the List-Unsubscribe headers first, else
// from an "unsubscribe" link in the body. A web target is only ever a public https address, so a
// message cannot make the client send requests into the user's own network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::google::text {

enum class UnsubscribeKind { none, one_click, mail, web };

struct UnsubscribeTarget {
  UnsubscribeKind kind = UnsubscribeKind::none;
  std::string url;      // one_click and web
  std::string to;       // mail
  std::string subject;  // mail
  bool operator==(const UnsubscribeTarget&) const = default;
};

inline constexpr size_t kUnsubscribeSubjectLimit = 200;

// In order of preference: a one-click POST to a safe https URL when the post header asks for it,
// a mail to the single well-formed address of the first mailto item, a safe https page.
UnsubscribeTarget unsubscribe_target(std::string_view list_unsubscribe, std::string_view list_unsubscribe_post);

// The href (entities decoded) of the first link whose text, at most 40 characters, begins or ends
// with the word "unsubscribe" ("Unsubscribe here", "Click to unsubscribe." but not "How we
// unsubscribe you") and which is an http(s) URL.
std::optional<std::string> unsubscribe_link_in_body(std::string_view html);

// An https URL whose host is public: not a loopback, private, link-local, multicast or local-only
// name or address, and not a numeric host in one of the forms that hide such an address.
bool is_safe_public_url(std::string_view url);

}  // namespace veltrin::google::text
