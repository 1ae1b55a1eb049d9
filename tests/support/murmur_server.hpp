#pragma once
// A real Mumble server (Debian's murmurd) on 127.0.0.1 for the tests, in a temporary folder of
// its own with its own certificate, configuration and database.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvin::test {

using CertDigest = std::array<std::uint8_t, 32>;

// A fresh folder under /tmp, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CertificateFiles {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
};

struct MurmurOptions {
    std::optional<std::uint16_t> port{};            // default: free on loopback for TCP and UDP
    std::optional<CertificateFiles> certificate{};  // default: a fresh self-signed P-256 certificate
    std::string welcome_text = "Welcome to the orvin test server";
    unsigned users = 100;
    // Set with `murmurd -supw` before the first start, as an operator does; none by default.
    std::optional<std::string> superuser_password{};
};

// A freshly generated self-signed certificate and its key, written as <stem>.cert.pem and
// <stem>.key.pem into `folder`: a client certificate, as every Mumble client has one.
CertificateFiles write_fresh_certificate(const std::filesystem::path& folder, const std::string& stem);

// SHA-256 (of the DER) of a freshly generated certificate that no server uses: a pin that
// never matches.
CertDigest generate_unrelated_pin();

// murmurd runs as the mumble-server user when the tests run as root, as the test user otherwise.
// It receives SIGKILL when the thread that started it ends, so it never outlives the tests.
class MurmurServer {
public:
    explicit MurmurServer(MurmurOptions options = {});
    ~MurmurServer();
    MurmurServer(const MurmurServer&) = delete;
    MurmurServer& operator=(const MurmurServer&) = delete;

    // Returns once the server accepts TCP and holds its UDP port; throws std::runtime_error with
    // the end of murmurd's log when it does not within 15 s.
    void start();
    // SIGTERM and wait; SIGKILL after 5 s. Nothing happens when it is not running.
    void stop();
    // SIGKILL at once, as when the server's host dies.
    void kill_hard();
    // Same port, certificate and database.
    void restart();
    // Stops, replaces the certificate and key by a freshly generated pair and starts again.
    void restart_with_fresh_certificate();

    std::uint16_t port() const { return port_; }
    // The running server's process, -1 when it is not running.
    pid_t pid() const { return pid_; }
    const CertDigest& cert_sha256() const { return cert_sha256_; }
    std::filesystem::path cert_pem_path() const;
    std::filesystem::path key_pem_path() const;
    // murmurd's output since the first start.
    std::string log_text() const;

private:
    void run_to_end(const std::vector<std::string>& arguments);
    void write_certificate(const std::optional<CertificateFiles>& from);
    void hand_over(const std::filesystem::path& path) const;
    std::string log_tail() const;

    TempFolder folder_;
    std::uint16_t port_;
    std::optional<std::pair<uid_t, gid_t>> run_as_;
    CertDigest cert_sha256_{};
    pid_t pid_ = -1;
    std::optional<std::string> superuser_password_;
};

}  // namespace orvin::test
