// A stand-in for the browser, for the demo and the tests: instead of showing the consent page it
// fetches it, and follows its redirect to the loopback receiver as a browser would. Against the
// Google fake, whose consent page answers at once with the redirect a consenting user would
// produce, the whole real sign-in path runs: consent URL, redirect, receiver, code exchange.
#pragma once

#include <functional>
#include <string>

#include "core/google/http_client.h"
#include "host/signin/command_sign_in_host.h"

namespace veltrin::host {

// `rewrite_redirect` may change the redirect's URL before it is followed (tests use it to forge a
// redirect). The returned opener fails when the consent page does not redirect, with its status.
UrlOpener fetching_url_opener(google::HttpClient& http, std::function<std::string(std::string)> rewrite_redirect = {});

}  // namespace veltrin::host
