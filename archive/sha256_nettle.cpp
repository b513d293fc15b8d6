/*
 * Hashes the content in a single init, update and digest pass through nettle, keeping no state
 * between calls.
 */
#include <nettle/sha2.h>

#include "sha256.h"

namespace archive {

std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t>& content) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, content.size(), content.data());
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace archive
