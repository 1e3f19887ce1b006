// A minimal blocking HTTP/1.1 client over loopback for tests of the fake's server (faults that
// drop connections or delay answers need a real socket). One request per connection.
#pragma once

#include <map>
#include <string>

namespace veltrin::fake_google::testing {

struct FetchResult {
  bool answered = false;  // false when the connection closed without an answer
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

FetchResult fetch(const std::string& base_url, const std::string& method, const std::string& target,
                  const std::string& token = {}, const std::string& body = {});

}  // namespace veltrin::fake_google::testing
