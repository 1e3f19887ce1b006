// The thread operations the user applies from the keyboard, the toolbar, the pickers and the
// attachment chips: archive and its kin, star, read state, mute, snooze, labels, unsubscribe and
// downloads. Each changes the local store at once, queues its ops as one bulk change and shows one
// toast whose Undo takes the change back (bulk_change.cpp).
//
// What the operations need from the host (the HTTP transport, the resolver, the download folder,
// the save dialog, the desktop opener, the Gmail calls) comes in as `ActionServices`; a build or a
// test without one refuses the operations that need it.
//
// Threading: core loop only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_loop.h"
#include "core/base/result.h"
#include "core/google/http_client.h"

namespace veltrin::app {

class Controller;

// What `save_download` of the host takes.
struct DownloadRequest {
  std::string name;
  std::string data_b64;
  std::optional<std::uint64_t> expected_size;
  std::optional<std::string> dest;  // none: the download folder; "temp": the scratch folder; else a path
  std::optional<std::string> mime;
};

struct ActionServices {
  // The one-click unsubscribe POST: sent to `address`, the one resolved and checked for the URL's
  // host, with no lookup of its own (redirects are answered, never followed).
  std::function<Task<Result<google::HttpResponse>>(google::HttpRequest request, std::string address)> post_to_address;
  // The addresses a host name resolves to.
  std::function<Task<Result<std::vector<std::string>>>(std::string host)> resolve;
  // Gmail: creates a user label and answers its record (`id`, `name`).
  std::function<Task<Result<nlohmann::json>>(std::string name)> create_label;
  // Gmail: an attachment's data (base64url, as Gmail sends it).
  std::function<Task<Result<std::string>>(std::string message_id, std::string attachment_id)> fetch_attachment;
  // Writes a download and answers its path.
  std::function<Task<Result<std::string>>(DownloadRequest request)> save_download;
  // Opens a saved copy of the scratch folder with its default application.
  std::function<Task<Result<void>>(std::string path)> open_download;
  // Hands a URL or a file to the desktop (the browser; the file manager for a saved file).
  std::function<Task<Result<void>>(std::string target)> open_external;
  // Re-sorts the given threads (stream sorting) and answers the toast text.
  std::function<Task<Result<std::string>>(std::vector<std::string> thread_ids)> resort;
  // The save dialog: the chosen path, or nothing when the user cancelled.
  std::function<Task<Result<std::optional<std::string>>>(std::string default_name)> ask_save_path;
};

// How to unsubscribe from the newest message that offers a way.
struct UnsubscribeChoice {
  enum class Method { kNone, kOneClick, kMail, kPage };
  Method method = Method::kNone;
  std::string url;      // one-click and page
  std::string address;  // the checked address one-click connects to
  std::string to;       // mail
  std::string subject;  // mail
};

// An `https:` URL that may be posted to or offered as a page: public by the host test, no user
// name or password, the default port, an ASCII host, at most 2048 bytes.
bool acceptable_unsubscribe_url(std::string_view url);
// The host part of an https URL (brackets and a trailing dot removed), lower-cased.
std::string url_host(std::string_view url);
// Whether a resolved address text lies in a private, local or reserved range.
bool is_private_address(std::string_view address);

// Decides the method from the headers and the HTML body. One-click and page candidates are
// resolved with `resolve` first; a name resolving to any private address (or to nothing) is
// dropped and the order goes on with the next method.
Task<UnsubscribeChoice> choose_unsubscribe(
    std::string list_unsub, std::string list_unsub_post, std::string body_html,
    std::function<Task<Result<std::vector<std::string>>>(std::string host)> resolve);

// "Saved to Downloads/x.pdf" for a path in a download folder.
std::string shown_download_path(std::string_view path);

}  // namespace veltrin::app
