// Time limits on work that talks to Google, and the plain timed request every other call is built
// on: one HTTP request limited to 120 seconds, with no retry and no token.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/http_client.h"

namespace veltrin::google {

inline constexpr std::string_view kNoAnswer = "no answer from Google";
inline constexpr std::chrono::milliseconds kRequestTimeLimit{120'000};
// Bodies larger than this are not read (the largest Gmail resources stay far below it).
inline constexpr std::size_t kBodyLimit = 64u << 20;

// Sends `request` through `client`, limited to 120 seconds on `clock`. On expiry the request's
// signal is cancelled, the call fails with a time-out error (ErrorKind::kTimeout) "no answer from
// Google", and a response that still arrives has its body abandoned unread.
Task<Result<HttpResponse>> timed_request(HttpClient& client, Clock& clock, HttpRequest request,
                                         HttpCancel cancel = {});

// Reads `response`'s whole body within 120 seconds ("no answer from Google", kTimeout) and `limit`.
Task<Result<std::string>> read_body_timed(HttpResponse& response, Clock& clock, std::size_t limit = kBodyLimit);

// The API error (ErrorKind::kApi) for a non-success answer: `status`, the body text kept in
// `body()`, and the message "<status>: <text>" for a text body, or for a JSON body "<reason> —
// <first 240 characters of error.message>" (reason: error.errors[0].reason, else error.status),
// or the JSON text cut to 300 characters when neither exists.
Error api_error(int status, std::string body);

}  // namespace veltrin::google
