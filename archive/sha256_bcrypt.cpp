// clang-format off
#include <windows.h>
#include <bcrypt.h>  // after windows.h, whose types it uses
// clang-format on

#include <stdexcept>

#include "sha256.h"

namespace archive {

// BCryptHash is there from Windows 10 on; the algorithm handle serves it.
std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t>& content) {
  std::array<std::uint8_t, 32> digest;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
    throw std::runtime_error("Windows has no SHA-256 (BCrypt)");
  const NTSTATUS status =
      BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(content.data()),
                 static_cast<ULONG>(content.size()), digest.data(), static_cast<ULONG>(digest.size()));
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0) throw std::runtime_error("SHA-256 (BCrypt) failed");
  return digest;
}

}  // namespace archive
