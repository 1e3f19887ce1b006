// The scopes the client asks for and how the scopes Google actually granted are judged. The user
// can untick scopes on the consent page; without the calendar scopes the client still works (the
// calendar stays empty), without any other it cannot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrin::google {

inline constexpr std::string_view kScopePrefix = "https://www.googleapis.com/auth/";

// Google's scope identifiers in the order they are requested.
const std::vector<std::string>& requested_scopes();
// The two calendar scopes among them.
bool is_calendar_scope(std::string_view scope);

enum class GrantKind { kFull, kNoCalendar, kUnusable };

struct GrantVerdict {
  GrantKind kind = GrantKind::kFull;
  std::vector<std::string> missing;  // requested but not granted, in request order
};

// "full", "no-calendar" or "unusable".
std::string_view grant_name(GrantKind kind);

// `granted` as Google reported it (the token answer's `scope`, split at white space).
GrantVerdict judge_grant(const std::vector<std::string>& granted);

// The words of `text` separated by any white space.
std::vector<std::string> split_scopes(std::string_view text);

// The three paragraphs shown when the grant is unusable.
std::string unusable_grant_message(const std::vector<std::string>& granted, const std::vector<std::string>& missing);

}  // namespace veltrin::google
