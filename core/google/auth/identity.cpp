// The identity operations that go through the request wrapper. They live apart from the sign-in
// itself so that programs and tests that never call them do not need the wrapper linked.
#include "core/base/ascii.h"
#include "core/base/json_text.h"
#include "core/google/api/gmail_api.h"
#include "core/google/auth/google_sign_in.h"

namespace veltrin::google {

Task<Result<void>> GoogleSignIn::save_identity(GoogleApi& api) {
  // Arguments are named objects, never braced temporaries written into the co_await expression:
  // g++ 12 destroys such a temporary twice.
  RequestOptions get;
  auto answer_result = co_await api.requestJson(config_.endpoints.user_info + "/oauth2/v2/userinfo", std::move(get));
  if (!answer_result.ok()) co_return std::move(answer_result).error();
  auto answer = std::move(answer_result).value();
  UserInfo identity{json_text(answer, "email"), json_text(answer, "picture")};
  co_return co_await save_identity(std::move(identity));
}

Task<Result<std::string>> GoogleSignIn::account_picture(GoogleApi& api) {
  auto scope = store_.accountScope();
  auto stored_result = co_await scope.kvGet("my_picture");
  if (!stored_result.ok()) co_return std::move(stored_result).error();
  auto stored = std::move(stored_result).value();
  if (stored) co_return *stored;
  RequestOptions get;
  auto answer = co_await api.requestJson(config_.endpoints.user_info + "/oauth2/v2/userinfo", std::move(get));
  if (!answer.ok()) co_return std::string();
  std::string picture = json_text(answer.value(), "picture");
  if (auto done = co_await scope.kvSet("my_picture", picture); !done.ok()) co_return std::move(done).error();
  co_return picture;
}

Task<Result<std::string>> GoogleSignIn::account_address(GmailApi& gmail) {
  auto scope = store_.accountScope();
  auto stored_result = co_await scope.kvGet("my_address");
  if (!stored_result.ok()) co_return std::move(stored_result).error();
  auto stored = std::move(stored_result).value();
  if (stored && !stored->empty()) co_return *stored;
  auto profile_result = co_await gmail.profile();
  if (!profile_result.ok()) co_return std::move(profile_result).error();
  auto profile = std::move(profile_result).value();
  std::string address = to_ascii_lower(json_text(profile, "emailAddress"));
  if (auto done = co_await scope.kvSet("my_address", address); !done.ok()) co_return std::move(done).error();
  co_return address;
}

}  // namespace veltrin::google
