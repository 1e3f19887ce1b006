// The host's HTTP transport over libcurl.
//
// One thread of its own drives a curl multi handle; the core loop only hands it requests and
// receives completions, so no transfer ever blocks the loop or holds a pool thread. A body nobody
// is reading is paused once a small window (`kBodyWindowBytes`) has been buffered, which stops
// curl from reading the socket, and an abandoned or cancelled transfer is removed from the multi
// handle, which closes its connection. TLS peers are verified, HTTP/2 is used where the server
// offers it, and redirects are returned to the caller rather than followed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/google/http_client.h"

namespace veltrin::host {

inline constexpr std::size_t kBodyWindowBytes = 64 * 1024;
// Curl refuses a single header line above 100 KB itself; this bounds all of them together.
inline constexpr std::size_t kHeaderLimitBytes = 256 * 1024;

// Accepts `https` URLs, and `http` URLs whose host is loopback (127.0.0.0/8, ::1, localhost), so
// that nothing is ever sent in the clear over a network.
Result<void> check_url_allowed(std::string_view url);

class CurlHttpClient final : public google::HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;  // Aborts every transfer and joins the thread.

  Task<Result<google::HttpResponse>> send(google::HttpRequest request, google::HttpCancel cancel = {}) override;
  // Connects to `address` (already resolved and checked by the caller) instead of looking the URL's
  // host up again; TLS still verifies the host name. An empty address resolves as `send` does.
  Task<Result<google::HttpResponse>> send_to_address(google::HttpRequest request, std::string address,
                                                     google::HttpCancel cancel = {});

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

}  // namespace veltrin::host
