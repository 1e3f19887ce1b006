#include "core/google/auth/grant.h"

#include <algorithm>

namespace veltrin::google {

namespace {

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

}  // namespace

const std::vector<std::string>& requested_scopes() {
  static const std::vector<std::string> scopes = [] {
    std::vector<std::string> list;
    for (const char* name : {"gmail.modify", "gmail.send", "calendar.events", "calendar.calendarlist.readonly",
                             "gmail.settings.basic", "userinfo.email"}) {
      list.push_back(std::string(kScopePrefix) + name);
    }
    return list;
  }();
  return scopes;
}

bool is_calendar_scope(std::string_view scope) {
  const auto& scopes = requested_scopes();
  return scope == scopes[2] || scope == scopes[3];
}

std::string_view grant_name(GrantKind kind) {
  switch (kind) {
    case GrantKind::kFull: return "full";
    case GrantKind::kNoCalendar: return "no-calendar";
    case GrantKind::kUnusable: return "unusable";
  }
  return "unusable";
}

GrantVerdict judge_grant(const std::vector<std::string>& granted) {
  GrantVerdict verdict;
  for (const auto& scope : requested_scopes()) {
    if (std::find(granted.begin(), granted.end(), scope) == granted.end()) verdict.missing.push_back(scope);
  }
  if (verdict.missing.empty()) {
    verdict.kind = GrantKind::kFull;
  } else if (std::all_of(verdict.missing.begin(), verdict.missing.end(),
                         [](const std::string& scope) { return is_calendar_scope(scope); })) {
    verdict.kind = GrantKind::kNoCalendar;
  } else {
    verdict.kind = GrantKind::kUnusable;
  }
  return verdict;
}

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> words;
  std::size_t index = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (index < text.size()) {
    while (index < text.size() && is_space(text[index])) ++index;
    std::size_t start = index;
    while (index < text.size() && !is_space(text[index])) ++index;
    if (index > start) words.emplace_back(text.substr(start, index - start));
  }
  return words;
}

std::string unusable_grant_message(const std::vector<std::string>& granted, const std::vector<std::string>& missing) {
  std::string message = "Google granted only: " + (granted.empty() ? std::string("(nothing)") : join(granted, ", ")) +
                        ".\n\nMissing: " + join(missing, ", ") + ".\n\n";
  bool gmail_missing = std::any_of(missing.begin(), missing.end(),
                                   [](const std::string& scope) { return scope.find("gmail") != std::string::npos; });
  if (gmail_missing) {
    message +=
        "Gmail scopes were dropped entirely. Check, in this order: (1) the Gmail API is enabled on the OAuth "
        "client's Cloud project, (2) Workspace admin › Security › API controls › App access control does not "
        "limit this client to Calendar, (3) the consent screen lists the Gmail scopes.";
  } else {
    message += "Add the missing scopes to the OAuth consent screen and enable their APIs.";
  }
  return message;
}

}  // namespace veltrin::google
