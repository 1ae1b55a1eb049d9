#pragma once
// The only server check of the TLS connection: the SHA-256 of the server's end-entity
// certificate (DER) must equal the digest built into the program.
#include "common/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvin::mumble_client {

using Sha256Digest = std::array<std::uint8_t, 32>;

// 64 hex digits (either case) to the 32 digest bytes.
Result<Sha256Digest> parse_sha256_hex(std::string_view hex);

// The digest as a bracketed list of lowercase hex bytes without leading zeros: "[a, 0, ff, ...]".
std::string digest_list_text(const Sha256Digest& digest);

class PinnedCertVerifier {
public:
    explicit PinnedCertVerifier(const Sha256Digest& expected_sha256) : expected_sha256_(expected_sha256) {}

    // No value when the certificate is the pinned one; otherwise the mismatch text.
    std::optional<std::string> check(std::span<const std::uint8_t> certificate_der) const;

private:
    Sha256Digest expected_sha256_;
};

}  // namespace orvin::mumble_client
