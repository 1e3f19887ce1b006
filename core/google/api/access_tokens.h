// The source of access tokens for the bound account, as the request wrapper sees it. The sign-in
// module implements it: tokens live in memory only and are refreshed on demand, one refresh at a
// time.
#pragma once

#include <string>

#include "core/base/core_loop.h"
#include "core/base/result.h"

namespace veltrin::google {

class AccessTokens {
 public:
  virtual ~AccessTokens() = default;
  // A valid access token for the account bound now, refreshing it first when the cache is empty,
  // expired or belongs to another account. Callers arriving during a refresh share it.
  virtual Task<Result<std::string>> access_token() = 0;
  // Google refused the cached token (a 401): the next `access_token` refreshes.
  virtual void mark_expired() = 0;
};

}  // namespace veltrin::google
