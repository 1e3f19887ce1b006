/*
 * Sends HTTP requests through libcurl's multi interface on one worker thread, while callers await
 * them as coroutines on their own executor. send_to_address checks the URL, prepare builds a
 * Transfer that owns the easy handle and the state shared with curl's callbacks, and the Transfer
 * is queued for the worker, which adds it to the multi handle and drives curl. The header and body
 * callbacks fill the Transfer under the worker's mutex, and each result reaches the caller by
 * being posted to the caller's executor. The body is read later through a CurlBody, which resumes
 * a paused transfer when a reader arrives and stops it on cancel, abandon or an over-limit size.
 */
#include "host/http/curl_http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/ascii.h"

namespace veltrin::host {

using google::HttpBody;
using google::HttpCancel;
using google::HttpHeaders;
using google::HttpRequest;
using google::HttpResponse;

namespace {

template <class T>
using Completion = boost::asio::any_completion_handler<void(Result<T>)>;

// Only the exact texts "localhost" and "[::1]", and dotted IPv4 addresses whose first byte is 127,
// count as loopback.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// curl_global_init runs once per process, however many clients are made.
std::once_flag curl_initialised;

}  // namespace

Result<void> check_url_allowed(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    // Only the first 200 bytes of the URL are echoed into the message.
    return Error("Not a valid URL: " + std::string(url.substr(0, 200)));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::string scheme_text;
  std::string host_text;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) scheme_text = to_ascii_lower(scheme);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) host_text = to_ascii_lower(host);
  // curl_free accepts a null pointer, so a part that could not be read needs no separate case.
  curl_free(scheme);
  curl_free(host);
  if (scheme_text == "https") return {};
  if (scheme_text == "http") {
    if (is_loopback_host(host_text)) return {};
    return Error("Refusing to send a request in the clear to " + host_text +
                 ": plain http is allowed only to this computer (loopback)");
  }
  return Error("Only https URLs are allowed, not " + scheme_text);
}

namespace {

struct Transfer;

}  // namespace

// The thread that drives the multi handle. Its lists and every transfer's shared fields are guarded
// by `mutex`; curl calls are made on the thread itself without holding the mutex, because curl
// calls back into code that takes it.
struct CurlHttpClient::Worker {
  Worker();
  ~Worker();
  void run();
  // curl_multi_wakeup interrupts curl_multi_poll in run, so queued changes are taken up without
  // waiting out the poll's one-second timeout.
  void wake() { curl_multi_wakeup(multi); }

  CURLM* multi = nullptr;
  std::thread thread;

  std::mutex mutex;
  // Set by the client's destructor; once run sees it, it takes nothing more from the queues in its
  // loop and fails what is left.
  bool stopping = false;
  // Queues filled by other threads and swapped out by run at the start of each pass; to_resume
  // holds transfers whose paused body now has a reader.
  std::vector<std::shared_ptr<Transfer>> to_add;
  std::vector<std::shared_ptr<Transfer>> to_remove;
  std::vector<std::shared_ptr<Transfer>> to_resume;
};

namespace {

// One request's easy handle, curl lists and buffers, plus the state its callbacks share with the
// awaiting coroutine and the CurlBody. It is held by shared_ptr from the queues, the worker's
// active map and the body, so it lives until every side has let go; the cancel listener holds only
// a weak_ptr.
struct Transfer : std::enable_shared_from_this<Transfer> {
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  // Completes a waiter on the core loop; never inline, so that no caller re-enters itself.
  template <class T>
  void deliver(std::optional<Completion<T>>& waiter, Result<T> result) {
    // A waiter is completed at most once: it is moved out and reset before posting, so a later
    // deliver to the same slot does nothing.
    if (!waiter) return;
    auto handler = std::move(*waiter);
    waiter.reset();
    auto complete = [handler = std::move(handler), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    };
    // Posting to home runs the handler on the awaiting coroutine's executor, not on the worker
    // thread that may hold the mutex here.
    boost::asio::post(home, std::move(complete));
  }

  // Fails whatever waits and has the worker drop the transfer. Requires the worker's mutex.
  void stop_locked(const std::string& message) {
    stopped = true;
    // failure is kept so a later read reports the same message.
    failure = message;
    deliver(head_waiter, Result<HttpResponse>(Error(message)));
    deliver(body_waiter, Result<std::string>(Error(message)));
    // A stopping worker removes every handle itself; a transfer queued for it after its thread has
    // ended would keep the worker alive and the worker it, both never freed.
    if (!worker->stopping) worker->to_remove.push_back(shared_from_this());
  }

  // Runs on the core loop when the request's signal is cancelled.
  void cancel() {
    {
      std::lock_guard lock(worker->mutex);
      if (stopped) return;
      stop_locked(std::string(google::kRequestCancelled));
    }
    // Woken after the lock is released, so the worker drops the handle queued by stop_locked.
    worker->wake();
  }

  std::string curl_failure(CURLcode code) const {
    // errbuf holds curl's detailed message when curl wrote one; otherwise the generic text for the
    // code is used.
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    return detail;
  }

  // Worker thread, once curl has finished the transfer.
  void finish(CURLcode code) {
    std::lock_guard lock(worker->mutex);
    // Set in every case, so a read that comes after a complete body is answered from the buffer at
    // once.
    done = true;
    if (stopped) return;
    // No final head arrived, so no body reader can exist yet; only the head waiter is failed.
    if (!headers_done) {
      stopped = true;
      // Curl reports a header line it refused to grow beyond 100 KB as running out of memory.
      failure = code == CURLE_OUT_OF_MEMORY ? "The answer from " + host + " has a header line larger than 100 KB"
                                            : "No answer from " + host + ": " + curl_failure(code);
      deliver(head_waiter, Result<HttpResponse>(Error(failure)));
      return;
    }
    if (code != CURLE_OK) {
      failure = "The answer from " + host + " broke off: " + curl_failure(code);
      stopped = true;
      deliver(body_waiter, Result<std::string>(Error(failure)));
      return;
    }
    // With no reader yet, the whole body stays in buffer with done set, and read hands it over
    // later.
    if (body_waiter) {
      body_consumed = true;
      deliver(body_waiter, Result<std::string>(std::move(buffer)));
    }
  }

  std::shared_ptr<CurlHttpClient::Worker> worker;
  boost::asio::any_io_executor home;
  std::string host;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;  // the checked address of `connect_to`
  std::string request_body;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Guarded by worker->mutex.
  std::optional<Completion<HttpResponse>> head_waiter;
  std::optional<Completion<std::string>> body_waiter;
  std::size_t body_limit = 0;
  bool headers_done = false;
  int status = 0;
  HttpHeaders headers;
  std::size_t header_bytes = 0;
  std::string buffer;
  bool paused = false;
  bool done = false;
  bool stopped = false;  // cancelled, abandoned, failed: nothing more is delivered
  bool body_consumed = false;
  std::string failure;
};

std::unique_ptr<HttpBody> make_body(std::shared_ptr<Transfer> transfer, HttpCancel cancel, std::size_t listener);

// Called by curl for each head line, including the status line and the blank line ending the head.
// Returning anything other than the length makes curl abort the transfer with an error, which is
// how a stopped or oversized transfer ends here.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::lock_guard lock(transfer->worker->mutex);
  if (transfer->stopped) return 0;
  transfer->header_bytes += length;
  // header_bytes counts every line of every head, interim ones included.
  if (transfer->header_bytes > kHeaderLimitBytes) {
    transfer->stop_locked("The answer from " + transfer->host + " has headers larger than " +
                          std::to_string(kHeaderLimitBytes / 1024) + " KB");
    return 0;
  }
  // Trimming removes the CRLF that ends each line, so the blank line at the end of a head becomes
  // empty.
  std::string_view line = trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) may come before the real one.
    transfer->headers.clear();
  } else if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx heads also end in a blank line; only a status of 200 or above completes the
    // head.
    if (code >= 200) {
      transfer->headers_done = true;
      transfer->status = static_cast<int>(code);
      if (transfer->head_waiter) {
        HttpResponse response;
        response.status = transfer->status;
        response.headers = transfer->headers;
        // The body object is completed on the core loop, where the cancel signal lives.
        transfer->deliver(transfer->head_waiter, Result<HttpResponse>(std::move(response)));
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are lowercased so they can be compared directly; a line with no colon is ignored.
    transfer->headers.emplace_back(to_ascii_lower(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

// Called by curl for each piece of the body. While a reader waits, data may grow up to that
// reader's limit; with no reader, up to kBodyWindowBytes before curl is paused. Returning 0 aborts
// the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::lock_guard lock(transfer->worker->mutex);
  if (transfer->stopped) return 0;
  if (transfer->body_waiter) {
    if (transfer->buffer.size() + length > transfer->body_limit) {
      transfer->stop_locked("The answer from " + transfer->host + " is larger than " +
                            std::to_string(transfer->body_limit) + " bytes");
      return 0;
    }
  } else if (transfer->buffer.size() + length > kBodyWindowBytes) {
    // Nobody is reading: stop taking data, which stops curl reading the socket, until a reader comes.
    transfer->paused = true;
    // curl keeps the refused piece and delivers it again after the resume, so no data is lost;
    // paused tells read to queue that resume.
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer->buffer.append(data, length);
  return length;
}

// The body handed to the caller with the response; it keeps the Transfer alive and the cancel
// listener registered until destroyed, and destroying it before the body is read stops the
// transfer.
class CurlBody final : public HttpBody {
 public:
  CurlBody(std::shared_ptr<Transfer> transfer, HttpCancel cancel, std::size_t listener)
      : transfer_(std::move(transfer)), cancel_(std::move(cancel)), listener_(listener) {}
  ~CurlBody() override {
    abandon();
    cancel_.remove_listener(listener_);
  }

  Task<Result<std::string>> read(std::size_t limit) override {
    auto transfer = transfer_;
    // Every branch either completes the stored waiter at once through deliver or leaves it for
    // on_body or finish.
    auto start = [transfer, limit](Completion<std::string> handler) {
      bool wake = false;
      {
        std::lock_guard lock(transfer->worker->mutex);
        transfer->body_waiter.emplace(std::move(handler));
        // Order matters: a second read is refused even if the transfer stopped since; a buffer
        // already over this read's limit stops the transfer, and stop_locked then fails this
        // waiter.
        if (transfer->body_consumed) {
          transfer->deliver(transfer->body_waiter, Result<std::string>(Error("This answer's body was already read")));
        } else if (transfer->stopped) {
          transfer->deliver(transfer->body_waiter, Result<std::string>(Error(transfer->failure)));
        } else if (transfer->buffer.size() > limit) {
          transfer->stop_locked("The answer from " + transfer->host + " is larger than " + std::to_string(limit) +
                                " bytes");
          wake = true;
        } else if (transfer->done) {
          transfer->body_consumed = true;
          transfer->deliver(transfer->body_waiter, Result<std::string>(std::move(transfer->buffer)));
        } else {
          // Set only when the transfer keeps streaming, so on_body checks further data against
          // this read's limit.
          transfer->body_limit = limit;
          if (transfer->paused) {
            transfer->paused = false;
            transfer->worker->to_resume.push_back(transfer);
            wake = true;
          }
        }
      }
      if (wake) transfer->worker->wake();
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<std::string>)>(
        start, boost::asio::use_awaitable);
  }

  // Does nothing once the body was read or the transfer already stopped; otherwise the worker is
  // woken to drop the handle.
  void abandon() override {
    {
      std::lock_guard lock(transfer_->worker->mutex);
      if (transfer_->stopped || transfer_->body_consumed) return;
      transfer_->stop_locked("This answer's body was abandoned");
    }
    transfer_->worker->wake();
  }

 private:
  std::shared_ptr<Transfer> transfer_;
  HttpCancel cancel_;
  std::size_t listener_;
};

// Builds the easy handle from the request and moves the request body into the Transfer, so the
// pointer given to CURLOPT_POSTFIELDS stays valid as long as the handle. On any error the
// half-built Transfer is released and its destructor frees what was made. Header names and values
// holding line breaks are refused, so a header cannot add lines to the request.
Result<std::shared_ptr<Transfer>> prepare(HttpRequest& request, const std::string& connect_to) {
  auto transfer = std::make_shared<Transfer>();
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) return Error("Could not start an HTTP request");
  CURL* easy = transfer->easy;

  {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      // host is used in error messages and as the name in the CURLOPT_RESOLVE entry.
      transfer->host = host;
    }
    curl_free(host);
  }

  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return Error("A request header contains a line break");
    }
    transfer->header_list = curl_slist_append(transfer->header_list, (name + ": " + value).c_str());
  }
  // A body is sent at once; waiting for "100 Continue" only adds a round trip.
  transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back to the caller as a 3xx response rather than being followed to a URL that
  // was never checked.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // HTTP/2 is used over TLS and HTTP/1.1 for plain http; PIPEWAIT prefers waiting to share an
  // existing connection.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  // NOSIGNAL keeps curl from using signals, which a process with several threads needs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (request.url.starts_with("http:") || request.url.starts_with("HTTP:")) {
    // Plain http goes to this computer only; a proxy from the environment must not carry it away.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (!connect_to.empty()) {
    // Connect to the address the caller resolved and checked; no lookup of our own, and no proxy
    // that would look the name up again.
    if (connect_to.find_first_of(",\r\n ") != std::string::npos) return Error("Not an address: " + connect_to);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* port = nullptr;
    // 443 is used only if curl cannot give the port; CURLU_DEFAULT_PORT has it return the scheme's
    // default when the URL names none, 80 for http.
    std::string port_text = "443";
    if (curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      port_text = port;
    }
    curl_free(port);
    // A colon means IPv6, which the entry needs in brackets: host example.org, port 443 and
    // address 2001:db8::1 give example.org:443:[2001:db8::1].
    const bool v6 = connect_to.find(':') != std::string::npos;
    const std::string entry = transfer->host + ":" + port_text + ":" + (v6 ? "[" + connect_to + "]" : connect_to);
    transfer->resolve_list = curl_slist_append(transfer->resolve_list, entry.c_str());
    // The list lives in the Transfer because curl reads it when the transfer starts, after prepare
    // has returned.
    curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve_list);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errbuf);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  // curl gets a raw pointer; the worker's active map keeps the Transfer alive while curl can call
  // back.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());

  // HEAD asks for no body. Any other method than GET, or a GET with a body, sends request_body,
  // and methods other than POST replace the verb: a PUT with an empty body sends zero bytes as
  // PUT.
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    transfer->request_body = std::move(request.body);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return transfer;
}

}  // namespace

// The thread starts last, after multi exists, because run uses it at once.
CurlHttpClient::Worker::Worker() {
  std::call_once(curl_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi = curl_multi_init();
  thread = std::thread([this] { run(); });
}

// The worker is shared with every Transfer, so this runs once the client and the last Transfer
// have let go, after run has removed the active handles.
CurlHttpClient::Worker::~Worker() {
  curl_multi_cleanup(multi);
}

void CurlHttpClient::Worker::run() {
  // Holds a reference to each transfer curl is driving, keyed by easy handle, because the
  // callbacks only get a raw pointer.
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  auto drop = [&](const std::shared_ptr<Transfer>& transfer) {
    // Erasing first makes drop harmless to repeat: a transfer both finished and queued for removal
    // leaves the multi handle once.
    if (active.erase(transfer->easy) != 0) curl_multi_remove_handle(multi, transfer->easy);
  };
  for (;;) {
    // Swapping under the lock and working on local copies keeps every curl call outside the mutex,
    // which the callbacks take.
    std::vector<std::shared_ptr<Transfer>> adding, removing, resuming;
    bool stop;
    {
      std::lock_guard lock(mutex);
      stop = stopping;
      // Stopping leaves the lists where they are: a request queued just before the stop must still be
      // failed below, or its waiter (and the coroutine holding the transfer) would never be completed.
      if (!stop) {
        adding.swap(to_add);
        removing.swap(to_remove);
        resuming.swap(to_resume);
      }
    }
    if (stop) break;
    for (auto& transfer : adding) {
      active.emplace(transfer->easy, transfer);
      curl_multi_add_handle(multi, transfer->easy);
    }
    // Adds come before removes, so a transfer cancelled after being queued but before being added
    // is added and dropped in the same pass.
    for (auto& transfer : removing) drop(transfer);
    for (auto& transfer : resuming) {
      // A resume for a transfer already finished or dropped is skipped.
      if (active.contains(transfer->easy)) curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    }
    int running = 0;
    // The header and body callbacks run inside curl_multi_perform, on this thread.
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode code = message->data.result;
      auto found = active.find(easy);
      if (found == active.end()) continue;
      auto transfer = found->second;
      // finish takes the mutex itself; drop then releases the map's reference.
      transfer->finish(code);
      drop(transfer);
    }
    // Waits up to 1000 ms for socket activity or a wake.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Shutting down: whatever still waits learns so, and every handle leaves the multi handle.
  std::lock_guard lock(mutex);
  // Transfers queued but never added join active so they are failed too.
  for (auto& transfer : to_add) active.emplace(transfer->easy, transfer);
  to_add.clear();
  to_remove.clear();
  to_resume.clear();
  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi, easy);
    if (!transfer->stopped) transfer->stop_locked("The HTTP client was shut down");
  }
  to_remove.clear();
}

CurlHttpClient::CurlHttpClient() : worker_(std::make_shared<Worker>()) {}

// stopping is set under the lock, then the wake ends the poll, then join waits for run to fail
// what remains; the Worker itself may outlive the client through transfers still held.
CurlHttpClient::~CurlHttpClient() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake();
  worker_->thread.join();
}

// An empty address means curl looks the host up itself.
Task<Result<HttpResponse>> CurlHttpClient::send(HttpRequest request, HttpCancel cancel) {
  std::string resolve_here;
  auto sent = co_await send_to_address(std::move(request), std::move(resolve_here), std::move(cancel));
  co_return sent;
}

Task<Result<HttpResponse>> CurlHttpClient::send_to_address(HttpRequest request, std::string address,
                                                           HttpCancel cancel) {
  // A signal already cancelled fails before any handle is built.
  if (cancel.cancelled()) co_return Error(std::string(google::kRequestCancelled));
  VELTRIN_CO_TRY(check_url_allowed(request.url));
  auto transfer = VELTRIN_CO_TRY(prepare(request, address));
  transfer->worker = worker_;
  // home records this executor so every completion comes back to it.
  transfer->home = co_await boost::asio::this_coro::executor;

  std::weak_ptr<Transfer> weak = transfer;
  // The listener holds only a weak_ptr, so it does not keep the transfer alive; once the transfer
  // is gone, cancelling does nothing.
  const std::size_t listener = cancel.on_cancel([weak] {
    if (auto alive = weak.lock()) alive->cancel();
  });
  auto start = [transfer](Completion<HttpResponse> handler) {
    {
      std::lock_guard lock(transfer->worker->mutex);
      transfer->head_waiter.emplace(std::move(handler));
      // Checked under the lock: if stopping is not yet set, the worker either adds this transfer
      // in a normal pass or fails it from to_add while shutting down.
      if (transfer->worker->stopping) {
        transfer->stopped = true;
        transfer->deliver(transfer->head_waiter, Result<HttpResponse>(Error("The HTTP client was shut down")));
        return;
      }
      transfer->worker->to_add.push_back(transfer);
    }
    transfer->worker->wake();
  };
  auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<HttpResponse>)>(
      start, boost::asio::use_awaitable);
  // On failure no body is made, so the listener is removed here; on success the CurlBody owns it
  // and removes it when destroyed.
  if (!result.ok()) {
    cancel.remove_listener(listener);
    co_return result;
  }
  // The body takes over the transfer, the cancel signal and the listener id.
  result.value().body = make_body(transfer, std::move(cancel), listener);
  co_return result;
}

namespace {

std::unique_ptr<HttpBody> make_body(std::shared_ptr<Transfer> transfer, HttpCancel cancel, std::size_t listener) {
  return std::make_unique<CurlBody>(std::move(transfer), std::move(cancel), listener);
}

}  // namespace

}  // namespace veltrin::host
