#include "auth/pkce.h"

#include <array>
#include <cstdint>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>

#include "util/base64.h"

namespace auth::pkce {
namespace {

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  // OpenSSL's generator is seeded from the operating system and is safe to use
  // from any thread; it fails only when no entropy can be had at all.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("cryptographic random generator unavailable");
  return util::base64::encode_url_safe(bytes);
}

} // namespace

PkceVerifier PkceVerifier::generate() { return PkceVerifier{random_token()}; }

std::string PkceVerifier::challenge() const {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest.data());
  return util::base64::encode_url_safe(digest);
}

std::string new_state() { return random_token(); }

} // namespace auth::pkce
