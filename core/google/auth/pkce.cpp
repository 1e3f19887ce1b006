#include "core/google/auth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace veltrin::google {

std::string base64url_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    unsigned value = static_cast<unsigned char>(bytes[index]) << 16 |
                     static_cast<unsigned char>(bytes[index + 1]) << 8 | static_cast<unsigned char>(bytes[index + 2]);
    text += kAlphabet[value >> 18 & 63];
    text += kAlphabet[value >> 12 & 63];
    text += kAlphabet[value >> 6 & 63];
    text += kAlphabet[value & 63];
  }
  std::size_t left = bytes.size() - index;
  if (left == 1) {
    unsigned value = static_cast<unsigned char>(bytes[index]) << 16;
    text += kAlphabet[value >> 18 & 63];
    text += kAlphabet[value >> 12 & 63];
  } else if (left == 2) {
    unsigned value = static_cast<unsigned char>(bytes[index]) << 16 | static_cast<unsigned char>(bytes[index + 1]) << 8;
    text += kAlphabet[value >> 18 & 63];
    text += kAlphabet[value >> 12 & 63];
    text += kAlphabet[value >> 6 & 63];
  }
  return text;
}

Result<std::string> random_base64url(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Error("could not draw random bytes for the sign-in");
  }
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string code_challenge_for(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<PkceValues> make_pkce_values() {
  PkceValues values;
  values.verifier = VELTRIN_TRY(random_base64url(kVerifierBytes));
  values.challenge = code_challenge_for(values.verifier);
  values.state = VELTRIN_TRY(random_base64url(kStateBytes));
  return values;
}

}  // namespace veltrin::google
