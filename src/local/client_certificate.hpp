#pragma once
// The bridge's own Mumble client certificate. Like every Mumble client it has one: a Mumble server
// knows a user by it, and makes temporary channels only for users who have one. It is self-signed,
// made at the first start and kept in voice-cert.pem beside voice.json (the private key and the
// certificate, PEM), readable by the user only. A missing or broken file is replaced, with a
// warning: the server then sees a new identity.
#include "common/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvin::local {

struct ClientIdentity {
    std::string private_key_pem;
    std::string certificate_pem;
    std::string sha1_hex;  // of the certificate's DER, as Mumble servers name a certificate

    bool operator==(const ClientIdentity&) const = default;
};

// voice-cert.pem in the folder of voice.json; none where voice.json has no location.
std::optional<std::filesystem::path> client_certificate_path();

// A fresh P-256 key and a self-signed certificate for it, valid for 20 years.
Result<ClientIdentity> make_client_identity();

// The file's text: the key, then the certificate. Reading fails unless both are there and belong
// together.
std::string identity_to_text(const ClientIdentity& identity);
Result<ClientIdentity> identity_from_text(std::string_view text);

// The identity in `file`, or a fresh one saved there (logged). When it cannot be saved the fresh
// one serves this run only (logged too). None only when no key can be made at all.
std::optional<ClientIdentity> load_or_create_client_identity(const std::filesystem::path& file);
// The same at client_certificate_path(); without a location, a fresh identity for this run.
std::optional<ClientIdentity> load_or_create_client_identity();

}  // namespace orvin::local
