// Google's JSON error body, as the Gmail and Calendar APIs send it:
// {"error": {"code", "message", "errors": [{"message", "domain", "reason"}], "status"}}.
#pragma once

#include <string>
#include <utility>

#include "tools/fake-google/http_message.h"

namespace veltrin::fake_google {

struct GoogleError {
  GoogleError(int code, std::string message, std::string reason, std::string domain = "global",
              std::string location = {}, std::string location_type = {})
      : code(code),
        message(std::move(message)),
        reason(std::move(reason)),
        domain(std::move(domain)),
        location(std::move(location)),
        location_type(std::move(location_type)) {}

  int code;
  std::string message;
  std::string reason;
  std::string domain;
  std::string location;       // optional, e.g. a parameter name
  std::string location_type;  // optional, e.g. "parameter" or "header"
};

// The canonical RPC status name for an HTTP status ("NOT_FOUND" for 404, ...).
std::string status_name(int code);
HttpResponse error_response(const GoogleError& error);

// The errors the fake gives most often.
HttpResponse not_found();
HttpResponse bad_request(const std::string& message, const std::string& reason = "invalidArgument");
HttpResponse unauthenticated();
HttpResponse insufficient_scope();
HttpResponse rate_limited(int code, const std::string& reason);
HttpResponse backend_error(int code);

}  // namespace veltrin::fake_google
