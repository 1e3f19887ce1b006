#include "tools/fake-google/google_error.h"

namespace veltrin::fake_google {

std::string status_name(int code) {
  switch (code) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ALREADY_EXISTS";
    case 410: return "FAILED_PRECONDITION";
    case 429: return "RESOURCE_EXHAUSTED";
    case 501: return "UNIMPLEMENTED";
    case 503: return "UNAVAILABLE";
    case 504: return "DEADLINE_EXCEEDED";
    default: return code >= 500 ? "INTERNAL" : "UNKNOWN";
  }
}

HttpResponse error_response(const GoogleError& error) {
  nlohmann::json item = {{"message", error.message}, {"domain", error.domain}, {"reason", error.reason}};
  if (!error.location.empty()) item["location"] = error.location;
  if (!error.location_type.empty()) item["locationType"] = error.location_type;
  nlohmann::json body = {{"error",
                          {{"code", error.code},
                           {"message", error.message},
                           {"errors", nlohmann::json::array({item})},
                           {"status", status_name(error.code)}}}};
  HttpResponse response = HttpResponse::json(error.code, body);
  if (error.code == 401) {
    response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
  }
  return response;
}

HttpResponse not_found() {
  return error_response({404, "Requested entity was not found.", "notFound"});
}

HttpResponse bad_request(const std::string& message, const std::string& reason) {
  return error_response({400, message, reason});
}

HttpResponse unauthenticated() {
  return error_response({401,
                         "Request had invalid authentication credentials. Expected OAuth 2 access "
                         "token, login cookie or other valid authentication credential.",
                         "authError", "global", "Authorization", "header"});
}

HttpResponse insufficient_scope() {
  return error_response({403, "Request had insufficient authentication scopes.", "insufficientPermissions"});
}

HttpResponse rate_limited(int code, const std::string& reason) {
  std::string message = reason == "userRateLimitExceeded" ? "User Rate Limit Exceeded" : "Rate Limit Exceeded";
  return error_response({code, message, reason, "usageLimits"});
}

HttpResponse backend_error(int code) {
  return error_response(
      {code, code == 503 ? "The service is currently unavailable." : "Backend Error", "backendError"});
}

}  // namespace veltrin::fake_google
