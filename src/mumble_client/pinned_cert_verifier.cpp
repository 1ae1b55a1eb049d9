/*
 * Turns a hex digest into bytes, hashes the certificate a server presents, and compares the two,
 * giving both digests as text when they differ.
 */
#include "mumble_client/pinned_cert_verifier.hpp"

#include <openssl/sha.h>

#include <charconv>

namespace orvin::mumble_client {

Result<Sha256Digest> parse_sha256_hex(std::string_view hex) {
    Sha256Digest digest{};
    if (hex.size() != 2 * digest.size()) return Error("a SHA-256 digest has 64 hex digits");
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const char* first = hex.data() + 2 * i;
        // from_chars stops at the first character that is no hex digit: "4g" gives the value 4
        // without an error, with end one short of first + 2. Without the test on end, such a pair
        // would pass as a valid byte.
        const auto [end, ec] = std::from_chars(first, first + 2, digest[i], 16);
        if (ec != std::errc{} || end != first + 2) return Error("not a hex digit in the SHA-256 digest");
    }
    return digest;
}

std::string digest_list_text(const Sha256Digest& digest) {
    std::string text = "[";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        char buf[3];
        const auto end = std::to_chars(buf, buf + sizeof buf, digest[i], 16).ptr;
        if (i != 0) text += ", ";
        text.append(buf, end);
    }
    return text + "]";
}

std::optional<std::string> PinnedCertVerifier::check(std::span<const std::uint8_t> certificate_der) const {
    Sha256Digest got{};
    SHA256(certificate_der.data(), certificate_der.size(), got.data());
    if (got == expected_sha256_) return std::nullopt;
    return "mumble server cert sha256 mismatch: got " + digest_list_text(got) + ", expected " +
           digest_list_text(expected_sha256_);
}

}  // namespace orvin::mumble_client
