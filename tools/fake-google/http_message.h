// The fake's own view of one HTTP exchange. The request router works on these plain values so the
// whole fake can be driven in-process by tests without sockets; only http_server.cpp knows Beast.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrin::fake_google {

struct HttpRequest {
  std::string method;                                      // "GET", "POST", ...
  std::string path;                                        // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
  std::string body;

  // The first value of a query parameter, if present.
  std::optional<std::string> param(const std::string& name) const;
  // Every value of a repeated query parameter, in order.
  std::vector<std::string> params(const std::string& name) const;
  std::string header(const std::string& lower_case_name) const;
};

// What the server does with the connection besides (or instead of) answering.
enum class ConnectionFate {
  answer,                // write the response normally
  drop_before_applying,  // close the connection; the request was never applied
  drop_after_applying,   // the request was applied, then the connection closed without an answer
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json; charset=UTF-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  ConnectionFate fate = ConnectionFate::answer;
  int delay_ms = 0;  // the server waits this long before answering (or dropping)

  static HttpResponse json(int status, const nlohmann::json& value);
  static HttpResponse redirect(const std::string& location);
  static HttpResponse text(int status, std::string content_type, std::string body);
};

// Splits "a=1&b=two%20words" into decoded pairs ('+' is a space, as in HTML forms).
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& encoded);
std::string percent_decode(const std::string& text, bool plus_is_space);
std::string percent_encode(const std::string& text);
// The segments of a path between slashes; "a//b/" gives "a", "", "b", "".
std::vector<std::string> split_path(const std::string& rest);

// Parses a request target ("/path?query") into the request's path and query.
void split_target(const std::string& target, HttpRequest& request);

}  // namespace veltrin::fake_google
