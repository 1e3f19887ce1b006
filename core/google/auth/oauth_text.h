// The text formats of the OAuth exchange: the consent page's URL, form bodies, and the redirect's
// query string.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/google/api/endpoints.h"

namespace veltrin::google {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes everything but the unreserved characters (A–Z a–z 0–9 - . _ ~).
std::string percent_encode(std::string_view text);
// `name=value` pairs joined with `&`, both percent-encoded (application/x-www-form-urlencoded).
std::string form_encode(const FormFields& fields);
// The pairs of a query string or form body, decoded (`+` is a space). For a name given more than
// once the first value counts.
std::map<std::string, std::string> parse_query(std::string_view query);

// `http://127.0.0.1:<port>`: the redirect_uri of both the consent request and the code exchange.
std::string loopback_redirect_uri(std::uint16_t port);

// The consent page with its parameters in this order: client_id, redirect_uri, response_type,
// scope, access_type, prompt, code_challenge, code_challenge_method, state.
std::string authorization_url(const GoogleEndpoints& endpoints, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view challenge, std::string_view state);

}  // namespace veltrin::google
