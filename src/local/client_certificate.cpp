/*
 * Provides the bridge's client identity as text: a P-256 key, a self-signed certificate for it and
 * that certificate's SHA-1. With a file to use, the text is read, parsed and checked for a
 * matching pair, and a failure on the way leads to a fresh identity that replaces the file. Loaded
 * and fresh identities both pass through identity_of, so their PEM text and hash are derived in
 * the same way. OpenSSL failures travel up as Error values and are logged where the decision to
 * replace or give up is taken.
 */
#include "local/client_certificate.hpp"

#include "common/log.hpp"
#include "local/file_replace.hpp"
#include "local/voice_prefs.hpp"
#include "platform/files.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <functional>
#include <memory>

namespace orvin::local {
namespace {

constexpr const char* file_name = "voice-cert.pem";
constexpr const char* common_name = "orvin-mumble-bridge";
constexpr long validity_days = 20L * 365;

// The free function is a template argument, so the deleter holds no data and a pointer type cannot
// be paired with the wrong function at run time.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;

log::Logger logger() { return log::get(log::Target::persist); }

// The path in UTF-8 for the log, whatever the system's code page is.
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An error and its causes on one line, for a log line of its own.
std::string one_line(const Error& error) {
    std::string text = error.message();
    for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) text += ": " + cause->message();
    return text;
}

// OpenSSL's reason for the last failure, and its queue emptied.
Error openssl_error(const std::string& what) {
    // Takes the earliest entry of this thread's queue; the rest are dropped so that a later
    // failure does not report them. Code 0 means the queue was empty, and the error then has no
    // cause.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return Error(what);
    std::array<char, 256> reason{};
    ERR_error_string_n(code, reason.data(), reason.size());
    return Error(what, Error(reason.data()));
}

// Runs a writer against a memory BIO and copies out what it wrote. The writer must return 1 for
// success, as the PEM_write_bio functions do.
Result<std::string> pem_text(const std::function<int(BIO*)>& write) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return openssl_error("writing PEM");
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so the string is built from pointer
    // and size before the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return Result<std::string>(boost::system::in_place_value, data, static_cast<std::size_t>(size));
}

Result<std::string> sha1_hex(X509* certificate) {
    std::array<unsigned char, 20> digest{};
    unsigned length = 0;
    if (X509_digest(certificate, EVP_sha1(), digest.data(), &length) != 1) return openssl_error("hashing the certificate");
    std::string hex;
    // Two lowercase digits for each byte, so 0x0a gives "0a" and the 20 bytes give 40 characters.
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return Result<std::string>(boost::system::in_place_value, std::move(hex));
}

// Fills an empty certificate and signs it with its own key. Signing must stay last, because the
// signature covers the fields set before it.
Result<void> fill_certificate(X509* certificate, EVP_PKEY* key) {
    std::array<unsigned char, 8> serial{};
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) return openssl_error("drawing a serial number");
    // BN_bin2bn reads big-endian, so this clears the highest bit of the whole number: a first byte
    // of 0xFF becomes 0x7F.
    serial[0] &= 0x7FU;  // a positive number
    BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    // Writes into the serial the certificate already owns; the BIGNUM stays ours and is freed on
    // success and failure alike.
    const bool serial_set = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(certificate);
    // The chain stops at the first failure. Validity starts an hour ago, so a peer whose clock is
    // slightly behind accepts it, and ends 20 × 365 = 7300 days from now. The name is the
    // certificate's own subject, so the CN must be added before it is copied as issuer. X509_sign
    // returns the signature's size, hence the test for more than 0.
    const bool ok = serial_set && X509_set_version(certificate, X509_VERSION_3) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) != nullptr &&
                    X509_time_adj_ex(X509_getm_notAfter(certificate), static_cast<int>(validity_days), 0, nullptr) != nullptr &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1 &&
                    X509_set_issuer_name(certificate, name) == 1 && X509_set_pubkey(certificate, key) == 1 &&
                    X509_sign(certificate, key, EVP_sha256()) > 0;
    if (!ok) return openssl_error("building the certificate");
    return {};
}

// Without a cipher the key is written unencrypted, so reading it back needs no passphrase.
Result<ClientIdentity> identity_of(EVP_PKEY* key, X509* certificate) {
    auto key_pem = pem_text([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (!key_pem) return key_pem.error();
    auto certificate_pem = pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
    if (!certificate_pem) return certificate_pem.error();
    auto hash = sha1_hex(certificate);
    if (!hash) return hash.error();
    return ClientIdentity{std::move(*key_pem), std::move(*certificate_pem), std::move(*hash)};
}

// The certificate in use, as the server's operator sees it.
void log_identity(const std::filesystem::path& file, const ClientIdentity& identity) {
    logger().info("client certificate {} (SHA-1 {})", path_text(file), identity.sha1_hex);
}

// A fresh identity saved into `file`, or kept for this run only when it cannot be saved.
std::optional<ClientIdentity> replace_identity(const std::filesystem::path& file) {
    auto fresh = make_client_identity();
    if (!fresh) {
        logger().error("no client certificate could be made: {}", one_line(fresh.error()));
        return std::nullopt;
    }
    // A failure here needs no report of its own: without the folder the write below fails and is
    // logged.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // The text contains the private key, hence owner_only.
    if (const std::error_code ec = write_and_replace(file, identity_to_text(*fresh), platform::FileReaders::owner_only)) {
        logger().warn("could not save the client certificate {}: {}; this run uses one that is not kept",
                      path_text(file), ec.message());
    } else {
        log_identity(file, *fresh);
    }
    return std::move(*fresh);
}

}  // namespace

std::optional<std::filesystem::path> client_certificate_path() {
    auto prefs = voice_json_path();
    if (!prefs) return std::nullopt;
    return prefs->parent_path() / file_name;
}

// The result holds only text, so the key and certificate objects can be freed on return, whichever
// step ends the function.
Result<ClientIdentity> make_client_identity() {
    const KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return openssl_error("making a P-256 key");
    const CertPtr certificate(X509_new());
    if (!certificate) return openssl_error("making a certificate");
    if (auto filled = fill_certificate(certificate.get(), key.get()); !filled) return filled.error();
    return identity_of(key.get(), certificate.get());
}

std::string identity_to_text(const ClientIdentity& identity) { return identity.private_key_pem + identity.certificate_pem; }

Result<ClientIdentity> identity_from_text(std::string_view text) {
    // Each PEM reader consumes its BIO and skips blocks of other kinds, so each gets its own view
    // from the start and the order of the blocks does not matter. The BIOs do not copy the text,
    // which must outlive them.
    const BioPtr key_bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    const BioPtr certificate_bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!key_bio || !certificate_bio) return openssl_error("reading the file");
    const KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key) return openssl_error("no private key in it");
    const CertPtr certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) return openssl_error("no certificate in it");
    if (X509_check_private_key(certificate.get(), key.get()) != 1) return openssl_error("the key is not the certificate's");
    // Text and hash are made anew from the parsed objects, so anything else in the file is not
    // carried over.
    return identity_of(key.get(), certificate.get());
}

std::optional<ClientIdentity> load_or_create_client_identity(const std::filesystem::path& file) {
    std::error_code ignored;
    const auto text = platform::read_whole_file(file);
    // Only a file that is absent counts as new; one that exists but cannot be read goes on to the
    // broken case below. The overload with an error code returns false instead of throwing when
    // the check itself fails.
    if (!text && !std::filesystem::exists(file, ignored)) {
        logger().warn("no client certificate in {}: a new one is made, and the Mumble server sees a new "
                      "identity",
                      path_text(file));
        return replace_identity(file);
    }
    auto identity = text ? identity_from_text(*text) : Result<ClientIdentity>(Error("it cannot be read"));
    if (!identity) {
        logger().warn("the client certificate in {} is broken ({}): it is replaced by a new one, and the "
                      "Mumble server sees a new identity",
                      path_text(file), one_line(identity.error()));
        return replace_identity(file);
    }
    log_identity(file, *identity);
    return std::move(*identity);
}

std::optional<ClientIdentity> load_or_create_client_identity() {
    if (const auto file = client_certificate_path()) return load_or_create_client_identity(*file);
    auto fresh = make_client_identity();
    if (!fresh) {
        logger().error("no client certificate could be made: {}", one_line(fresh.error()));
        return std::nullopt;
    }
    logger().warn("no folder for the client certificate (neither APPDATA nor HOME is set): this run uses "
                  "one that is not kept");
    return std::move(*fresh);
}

}  // namespace orvin::local
