// Helpers for tests that drive the fake in-process through FakeGoogle::handle.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/fake-google/fake_google.h"

namespace veltrin::fake_google::testing {

struct Answer {
  int status = 0;
  nlohmann::json json;  // discarded when the body is not JSON
  HttpResponse response;
};

// `target` is a path with an optional query ("/gmail/v1/users/me/messages?q=x").
inline Answer call(FakeGoogle& fake, const std::string& method, const std::string& target, const std::string& token,
                   const std::string& body = {}, const std::string& content_type = "application/json") {
  HttpRequest request;
  request.method = method;
  split_target(target, request);
  if (!token.empty()) request.headers["authorization"] = "Bearer " + token;
  request.headers["content-type"] = content_type;
  request.body = body;
  Answer answer;
  answer.response = fake.handle(request);
  answer.status = answer.response.status;
  answer.json = nlohmann::json::parse(answer.response.body, nullptr, false);
  return answer;
}

// A small RFC 5322 message.
inline std::string mail(const std::string& from, const std::string& subject, const std::string& body,
                        const std::string& extra_headers = {}, const std::string& to = "alex.rivera@example.com") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
         "\r\nDate: Mon, 07 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" + extra_headers +
         "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + body + "\r\n";
}

}  // namespace veltrin::fake_google::testing
