#include "core/google/auth/google_config.h"

#include <charconv>
#include <cstdlib>

#include "core/base/ascii.h"
#include "core/google/auth/build_defaults.h"

namespace veltrin::google {

namespace {

bool is_decimal_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

Error origin_error(std::string_view setting, std::string_view origin, std::string_view problem) {
  return Error(std::string(setting) + " is not a usable origin (" + std::string(origin) + "): " + std::string(problem));
}

// Far above any budget Google grants; a stand-in needs no more.
constexpr std::int64_t kMostUnitsPerMinute = 100'000'000;

// The host of an origin that passed `check_origin`: `[::1]` with its brackets, else up to the port.
std::string_view origin_host(std::string_view origin) {
  std::string_view authority = origin.substr(origin.find("://") + 3);
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool is_loopback_host(std::string_view host) {
  if (to_ascii_lower(host) == "localhost" || host == "[::1]") return true;
  // Exactly four decimal parts, the first 127: a parser that reads other spellings (octal, hex,
  // fewer parts) differently must not be able to turn an outside host into a "loopback" one.
  std::string_view rest = host;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = rest.find('.');
    std::string_view piece = part < 3 ? rest.substr(0, dot) : rest;
    if (part < 3 && dot == std::string_view::npos) return false;
    if (!is_decimal_octet(piece)) return false;
    if (piece.size() > 1 && piece[0] == '0') return false;
    if (part == 0 && piece != "127") return false;
    if (part < 3) rest.remove_prefix(dot + 1);
  }
  return true;
}

Result<std::string> check_origin(std::string_view setting, std::string_view origin) {
  std::string_view text = origin;
  if (text.ends_with('/')) text.remove_suffix(1);
  std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return origin_error(setting, origin, "expected scheme://host[:port]");
  std::string scheme = to_ascii_lower(text.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") return origin_error(setting, origin, "the scheme must be https");
  std::string_view authority = text.substr(scheme_end + 3);
  if (authority.empty()) return origin_error(setting, origin, "no host");
  if (authority.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos) {
    return origin_error(setting, origin, "only scheme, host and port are allowed");
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return origin_error(setting, origin, "unclosed [");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return origin_error(setting, origin, "unexpected text after the host");
      port = after.substr(1);
      has_port = true;
    }
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return origin_error(setting, origin, "no host");
  if (has_port) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return origin_error(setting, origin, "the port must be a number from 1 to 65535");
    }
  }
  if (scheme == "http" && !is_loopback_host(host)) {
    return Error(std::string(setting) + ": plain http is accepted only for loopback hosts (127.0.0.0/8, [::1], " +
                 "localhost), not for " + std::string(host) + " — use https");
  }
  return scheme + "://" + std::string(text.substr(scheme_end + 3));
}

ConfigDefaults build_config_defaults() {
  ConfigDefaults defaults;
  defaults.endpoints.authorization = build_defaults::kAuthorizationOrigin;
  defaults.endpoints.token = build_defaults::kTokenOrigin;
  defaults.endpoints.revocation = build_defaults::kRevocationOrigin;
  defaults.endpoints.user_info = build_defaults::kUserInfoOrigin;
  defaults.endpoints.gmail = build_defaults::kGmailOrigin;
  defaults.endpoints.calendar = build_defaults::kCalendarOrigin;
  defaults.credentials.client_id = build_defaults::kClientId;
  defaults.credentials.client_secret = build_defaults::kClientSecret;
  defaults.redirect_port = build_defaults::kRedirectPort;
  return defaults;
}

Result<GoogleConfig> load_google_config(const Environment& environment) {
  return load_google_config(environment, build_config_defaults());
}

Result<GoogleConfig> load_google_config(const Environment& environment, const ConfigDefaults& defaults) {
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  GoogleConfig config;
  std::optional<std::string> everywhere = lookup("VELTRIN_GOOGLE_ORIGIN");
  struct Entry {
    std::string_view variable;
    const std::string* fallback;
    std::string* target;
  } entries[] = {
      {"VELTRIN_GOOGLE_AUTHORIZATION_ORIGIN", &defaults.endpoints.authorization, &config.endpoints.authorization},
      {"VELTRIN_GOOGLE_TOKEN_ORIGIN", &defaults.endpoints.token, &config.endpoints.token},
      {"VELTRIN_GOOGLE_REVOCATION_ORIGIN", &defaults.endpoints.revocation, &config.endpoints.revocation},
      {"VELTRIN_GOOGLE_USERINFO_ORIGIN", &defaults.endpoints.user_info, &config.endpoints.user_info},
      {"VELTRIN_GOOGLE_GMAIL_ORIGIN", &defaults.endpoints.gmail, &config.endpoints.gmail},
      {"VELTRIN_GOOGLE_CALENDAR_ORIGIN", &defaults.endpoints.calendar, &config.endpoints.calendar},
  };
  for (const auto& entry : entries) {
    std::string_view setting = entry.variable;
    std::string value = *entry.fallback;
    if (auto own = lookup(entry.variable)) {
      value = *own;
    } else if (everywhere) {
      setting = "VELTRIN_GOOGLE_ORIGIN";
      value = *everywhere;
    }
    *entry.target = VELTRIN_TRY(check_origin(setting, value));
  }
  config.credentials.client_id = lookup("VELTRIN_OAUTH_CLIENT_ID").value_or(defaults.credentials.client_id);
  config.credentials.client_secret = lookup("VELTRIN_OAUTH_CLIENT_SECRET").value_or(defaults.credentials.client_secret);
  std::string port = lookup("VELTRIN_OAUTH_REDIRECT_PORT").value_or(defaults.redirect_port);
  if (!port.empty()) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return Error("VELTRIN_OAUTH_REDIRECT_PORT must be a port number from 1 to 65535, not " + port);
    }
    config.redirect_port = static_cast<std::uint16_t>(number);
  }
  if (auto units = lookup("VELTRIN_GMAIL_UNITS_PER_MINUTE")) {
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(units->data(), units->data() + units->size(), number);
    if (error != std::errc() || end != units->data() + units->size() || number < 1 || number > kMostUnitsPerMinute) {
      return Error("VELTRIN_GMAIL_UNITS_PER_MINUTE must be a whole number from 1 to " +
                   std::to_string(kMostUnitsPerMinute) + ", not " + *units);
    }
    if (!is_loopback_host(origin_host(config.endpoints.gmail))) {
      return Error("VELTRIN_GMAIL_UNITS_PER_MINUTE applies only to a Gmail origin on a loopback host, not " +
                   config.endpoints.gmail);
    }
    config.endpoints.gmail_units_per_minute = number;
  }
  return config;
}

}  // namespace veltrin::google
