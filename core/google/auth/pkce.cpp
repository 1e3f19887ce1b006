#include "core/google/auth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

#include "core/google/text/base64url.h"

namespace veltrin::google {

Result<std::string> random_base64url(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Error("could not draw random bytes for the sign-in");
  }
  return text::base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string code_challenge_for(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return text::base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<PkceValues> make_pkce_values() {
  PkceValues values;
  values.verifier = VELTRIN_TRY(random_base64url(kVerifierBytes));
  values.challenge = code_challenge_for(values.verifier);
  values.state = VELTRIN_TRY(random_base64url(kStateBytes));
  return values;
}

}  // namespace veltrin::google
