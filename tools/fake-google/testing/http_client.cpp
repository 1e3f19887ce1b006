/*
 * Sends one HTTP/1.1 request over a new TCP connection and blocks until the whole answer is read.
 * Any failure to resolve, connect, write or read returns the default FetchResult, so `answered`
 * stays false and status stays 0.
 */
#include "tools/fake-google/testing/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/base/ascii.h"

namespace veltrin::fake_google::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;

FetchResult fetch(const std::string& base_url, const std::string& method, const std::string& target,
                  const std::string& token, const std::string& body) {
  FetchResult result;
  std::string host_port = base_url.substr(std::string("http://").size());
  std::string host = host_port.substr(0, host_port.find(':'));
  std::string port = host_port.substr(host_port.find(':') + 1);
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::beast::tcp_stream stream(io);
  boost::system::error_code error;
  auto endpoints = resolver.resolve(host, port, error);
  if (error) return result;
  stream.connect(endpoints, error);
  if (error) return result;
  // Beast encodes HTTP/1.1 as the number 11.
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, host_port);
  if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.keep_alive(false);
  // Sets Content-Length from the body, and runs after keep_alive so the close request is kept.
  request.prepare_payload();
  http::write(stream, request, error);
  if (error) return result;
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, error);
  if (error) return result;
  result.answered = true;
  result.status = static_cast<int>(response.result_int());
  result.body = response.body();
  // Lower-cases header names so tests can look them up without caring about case.
  for (const auto& field : response) {
    result.headers[to_ascii_lower(field.name_string())] = std::string(field.value());
  }
  return result;
}

}  // namespace veltrin::fake_google::testing
