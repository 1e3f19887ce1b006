// The loopback sign-in receiver behind `oauth_wait`: it listens on 127.0.0.1 at the given port until
// the browser comes back from the consent page, and returns the redirect's query string untouched.
// It knows nothing about OAuth beyond recognising a redirect by a `code=` or `error=` parameter;
// checking `state` and exchanging the code belong to the caller.
//
// Threading: `oauth_wait` blocks (up to the wait time) and runs on the blocking pool. Calls may
// overlap; the newest one wins. `OAUTH_GEN` is the only state shared between calls: each call
// increments it and gives up at its next idle poll once another call has moved it on, which frees
// the port for the newer call within one poll interval.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "host/command_table.h"

namespace veltrin::host {

// The number of `oauth_wait` calls made by this process; the call holding the current value is the
// only one that may keep waiting.
extern std::atomic<std::uint64_t> OAUTH_GEN;

// The receiver's time constants. The program uses the defaults; tests shorten them.
struct OauthTimings {
  // The bind is retried while the address is in use (a previous call still holds the port) for
  // this long after the first attempt.
  std::chrono::milliseconds bind_retry_window{3000};
  std::chrono::milliseconds bind_retry_interval{100};
  // Counted from the moment the port is bound.
  std::chrono::milliseconds wait_time{600'000};
  std::chrono::milliseconds idle_poll_interval{200};
  // A connection must deliver its request line within this time or it is dropped.
  std::chrono::milliseconds read_timeout{3000};
};

inline constexpr std::size_t kRequestLineLimit = 8192;

inline constexpr std::string_view kSignedInPage =
    "<!doctype html><meta charset=utf-8><title>Veltrin</title>"
    "<body style=\"font:15px system-ui;padding:3rem;color:#31363f\">Signed in. You can close this tab.";
inline constexpr std::string_view kNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

inline constexpr std::string_view kSignInTimedOut = "sign-in timed out — try again";
inline constexpr std::string_view kSignInReplaced = "that sign-in was replaced by a newer one";

// The full reply sent to the browser once the redirect has arrived: status, headers and the page.
std::string signed_in_reply();

// The query of a request line: the part of its target (the second whitespace-separated field, "/"
// when there is none) after the first `?`, up to the next `?` or the end.
std::string_view request_line_query(std::string_view request_line);

// True when `query` carries `code=` or `error=` anywhere.
bool is_redirect_query(std::string_view query);

// Waits for the browser's redirect on 127.0.0.1:`port` and returns its query string, still
// percent-encoded and without the leading `?`.
Result<std::string> oauth_wait(std::uint16_t port, const OauthTimings& timings = {});

// Registers `oauth_wait`.
void register_oauth_commands(CommandTable& table, OauthTimings timings = {});

}  // namespace veltrin::host
