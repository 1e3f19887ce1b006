// A stateful fake of the Google endpoints the client uses: OAuth (authorize redirect, token,
// revoke, user info), Gmail v1 under /gmail/v1/users/me and Calendar v3, with Google's JSON error
// bodies. Tests run it in-process on an ephemeral loopback port (or call `handle` directly); the
// `fake-google` program and the demo run the same class.
//
// Threading rule: every public member may be called from any thread. All state sits behind one
// mutex; the HTTP server's threads take it for each request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "tools/fake-google/clock.h"
#include "tools/fake-google/http_message.h"

namespace veltrin::fake_google {

class Mailbox;
class CalendarStore;
class MailboxGenerator;

inline constexpr const char* scope_prefix = "https://www.googleapis.com/auth/";

// True when `path` matches `pattern`, where '*' stands for any run of characters.
bool path_matches(const std::string& pattern, const std::string& path);

// A fault applied to requests whose method and path match. Faults are checked in the order added;
// the first match with uses left wins.
struct FaultRule {
  enum class Kind {
    status,                // a Google error body with `status` and `reason`
    delay,                 // answer normally after `delay_ms`
    drop_before_applying,  // close the connection, request not applied
    drop_after_applying,   // apply the request, then close without answering
    html_portal,           // 200 with an HTML login page, as a captive portal gives
    non_json,              // `status` with a body that is not JSON
    canned,                // `status` with `body` as JSON: answers the real service never gives
  };
  std::string method = "*";  // "*" or an HTTP method
  std::string path_pattern;  // the whole path; '*' stands for any run of characters
  Kind kind = Kind::status;
  int status = 503;
  std::string reason = "backendError";  // for kind status: rateLimitExceeded, ...
  int delay_ms = 0;
  std::string body;  // for kind canned
  int times = 1;     // how many requests it applies to; 0 means until cleared
  // The chance that a matching request is hit, drawn from the fake's seeded random source; a
  // request the draw spares goes on to the next rule and uses none of `times`.
  double probability = 1.0;
};

struct OAuthSettings {
  std::string client_id = "000000000000-veltrintest.apps.googleusercontent.com";
  std::string client_secret = "GOCSPX-veltrin-fake-client-secret01";
  bool deny = false;                         // the user presses "Cancel" on the consent page
  std::vector<std::string> withheld_scopes;  // full scope URLs the user unticks
  bool issue_refresh_token = true;
  int expires_in_seconds = 3600;
  std::string next_user;  // the account that signs in next; empty: the first user
};

struct RequestRecord {
  std::string method;
  std::string path;
  std::string query;  // decoded pairs joined with '&'
  int status = 0;
  std::string body;  // as received, so tests can check what a client sent
};

struct FakeGoogleOptions {
  std::uint64_t seed = 1;
  std::int64_t messages = 0;  // generated at construction
  std::string email = "alex.rivera@example.com";
  std::string display_name = "Alex Rivera";
  std::int64_t quota_units_per_minute = 0;  // 0: unlimited
  // When set, the clock starts frozen at this instant, so a generated mailbox is the same on every
  // run; otherwise the clock follows the system clock and generated dates are relative to today.
  std::int64_t frozen_at_ms = 0;
};

class FakeGoogle {
 public:
  explicit FakeGoogle(FakeGoogleOptions options = {});
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // Starts serving on 127.0.0.1:port (0: a free port). Returns the base URL, "http://127.0.0.1:P".
  Result<std::string> start(std::uint16_t port = 0);
  void stop();
  std::string base_url() const;

  // Handles one request in-process, exactly as the server would.
  HttpResponse handle(const HttpRequest& request);

  Clock& clock() { return clock_; }

  // Faults and settings.
  void add_fault(FaultRule rule);
  void clear_faults();
  void set_oauth(OAuthSettings settings);
  void set_quota(std::int64_t units_per_minute);
  // Adds another account (a second mailbox and calendar); the first is created from the options.
  void add_user(const std::string& email, const std::string& display_name);

  // A valid access token for `email` (empty: the first user) with the given scope names
  // ("gmail.modify", ...; empty: every scope the client asks for). For tests that skip sign-in.
  std::string grant_access_token(const std::string& email = {}, std::vector<std::string> scopes = {});

  // The request log, oldest first, and a count of matching requests.
  std::vector<RequestRecord> requests() const;
  // `path_pattern` as in FaultRule: the whole path, '*' for any run of characters.
  std::size_t count_requests(const std::string& method, const std::string& path_pattern) const;

  // Changes made "from elsewhere" (another device, incoming mail); each lands in the history log.
  // Returns the new message's id, or an error when the text is not a message.
  Result<std::string> deliver(const std::string& raw, std::vector<std::string> labels = {"INBOX", "UNREAD"},
                              const std::string& email = {});
  void change_labels(const std::string& message_id, const std::vector<std::string>& add,
                     const std::vector<std::string>& remove, const std::string& email = {});
  void delete_message(const std::string& message_id, const std::string& email = {});
  void delete_draft(const std::string& draft_id, const std::string& email = {});
  // Inserts, patches or cancels an event as if done in another client. Returns the event id.
  std::string put_event(const std::string& calendar_id, const nlohmann::json& event, const std::string& email = {});
  void patch_event(const std::string& calendar_id, const std::string& event_id, const nlohmann::json& patch,
                   const std::string& email = {});
  void cancel_event(const std::string& calendar_id, const std::string& event_id, const std::string& email = {});
  // Every history id and sync token given out so far becomes too old to continue from.
  void expire_history_and_sync_tokens();
  // Imports every *.eml file of a folder into the mailbox. Returns how many were imported.
  Result<std::size_t> import_folder(const std::filesystem::path& folder, const std::string& email = {});

  // Direct access for tests and tools, under the state lock.
  void with_mailbox(const std::function<void(Mailbox&)>& action, const std::string& email = {});
  void with_calendar(const std::function<void(CalendarStore&)>& action, const std::string& email = {});

  struct State;

 private:
  void generate_mailbox(std::int64_t count);

  Clock clock_;
  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
  struct Server;
  std::unique_ptr<Server> server_;
  std::string base_url_;
};

}  // namespace veltrin::fake_google
