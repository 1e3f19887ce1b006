// The fresh values of one sign-in: a PKCE code verifier with its S256 challenge, and the `state`
// that ties the redirect to this sign-in. All come from OpenSSL's CSPRNG.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace veltrin::google {

inline constexpr std::size_t kVerifierBytes = 48;  // 64 characters
inline constexpr std::size_t kStateBytes = 16;

// `count` cryptographically random bytes in base64url without padding.
Result<std::string> random_base64url(std::size_t count);

// SHA-256 of the verifier's characters, base64url without padding (method S256).
std::string code_challenge_for(std::string_view verifier);

struct PkceValues {
  std::string verifier;
  std::string challenge;
  std::string state;
};

Result<PkceValues> make_pkce_values();

}  // namespace veltrin::google
