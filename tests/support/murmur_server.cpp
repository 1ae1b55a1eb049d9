/*
 * Runs a real murmurd as a child process for tests. The constructor settles the port and the user
 * to run as and writes the certificate, key and murmur.ini, but starts nothing. start() forks,
 * execs murmurd in the foreground and polls until the port is served on TCP and UDP; stop() and
 * kill_hard() end the process and reap it. pid_ ties these steps together: it is positive while a
 * child is unreaped and -1 otherwise. The child's output goes to murmurd.out, whose end the error
 * messages quote.
 */
#include "support/murmur_server.hpp"

#include "support/descriptor.hpp"
#include "support/udp_relay.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvin::test {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* murmurd_path = "/usr/sbin/murmurd";
// The timeout message in start() spells out 15 s, so the two must change together.
constexpr auto start_limit = 15s;
constexpr auto stop_limit = 5s;

template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;

// Reports the earliest error in this thread's OpenSSL queue, so it belongs right after the calls
// it judges.
void check(bool ok, const std::string& what) {
    if (ok) return;
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    throw std::runtime_error(what + ": " + reason.data());
}

struct Identity {
    KeyPtr key;
    CertPtr cert;
};

Identity generate_identity() {
    Identity id{KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), CertPtr(X509_new())};
    check(id.key && id.cert, "generating a key");
    X509* cert = id.cert.get();
    X509_NAME* name = X509_get_subject_name(cert);
    // The chain runs in order and stops at the first failure. The issuer is copied from the
    // subject, so CN must be set before it, and signing comes last because the signature covers
    // the other fields. Validity runs from an hour ago, which tolerates a slightly slow clock, to
    // 30 * 24 * 3600 = 2592000 seconds from now. X509_sign returns the signature's length, hence >
    // 0.
    check(X509_set_version(cert, X509_VERSION_3) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("orvin-test-murmur"), -1, -1, 0) == 1 &&
              X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, id.key.get()) == 1 &&
              X509_sign(cert, id.key.get(), EVP_sha256()) > 0,
          "building a self-signed certificate");
    return id;
}

CertDigest digest_of(X509* cert) {
    CertDigest digest{};
    unsigned length = 0;
    check(X509_digest(cert, EVP_sha256(), digest.data(), &length) == 1 && length == digest.size(),
          "hashing the certificate");
    return digest;
}

// The BIO closes its file when destroyed. Callers hold it as a temporary, so a written file is
// complete at the end of their statement.
BioPtr open_file(const fs::path& path, const char* mode) {
    BioPtr bio(BIO_new_file(path.c_str(), mode));
    check(bio != nullptr, "opening " + path.string());
    return bio;
}

// The sockets close on return, which releases the port for murmurd to bind; the number is a
// choice, not a reservation.
std::uint16_t pick_free_port() {
    asio::io_context io;
    return bind_same_port(io).tcp.local_endpoint().port();
}

bool accepts_tcp(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code refused;
    socket.connect({asio::ip::address_v4::loopback(), port}, refused);
    return !refused;
}

// Tries to bind the port itself. Errors other than address_in_use count as not taken, and a
// successful bind is undone when the socket goes out of scope.
bool udp_taken(std::uint16_t port) {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    boost::system::error_code taken;
    socket.bind({asio::ip::address_v4::loopback(), port}, taken);
    return taken == asio::error::address_in_use;
}

// QSettings ini strings: quoted so commas stay text, with quotes and backslashes escaped.
std::string ini_quoted(const std::string& text) {
    // For example, the text say "hi", C:\x becomes "say \"hi\", C:\\x", outer quotes included.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// N counts the terminating null, so N - 1 bytes are written. _exit skips the exit handlers and
// stdio buffers copied from the parent.
template <std::size_t N>
[[noreturn]] void child_fails(const char (&message)[N]) {
    const auto ignored = write(STDERR_FILENO, message, N - 1);
    static_cast<void>(ignored);
    _exit(127);
}

// Runs in the forked child, so only async-signal-safe calls until exec.
[[noreturn]] void exec_murmurd(int output, const std::optional<std::pair<uid_t, gid_t>>& run_as, pid_t parent,
                               char* const argv[]) {
    if (dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) _exit(127);
    // Must follow the dup2 calls, because output itself may be among the descriptors closed here.
    // Otherwise murmurd would inherit the test program's open sockets and files.
    close_range(3, ~0U, 0);
    // The signal mask survives exec: with SIGTERM blocked in the test thread, murmurd would start
    // that way too and stop() could run into its SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Dropping root here rather than letting murmurd do it keeps the death signal, which any
    // uid change clears.
    if (run_as && (setgroups(0, nullptr) != 0 || setgid(run_as->second) != 0 || setuid(run_as->first) != 0)) {
        // setuid comes last in the condition, because giving up root would forbid the other two
        // calls. A partial switch ends here and does not reach execv.
        child_fails("cannot switch to the mumble-server user\n");
    }
    // If the parent dies between fork and prctl, the death signal has nothing left to fire on. A
    // changed getppid() reveals that case, and the child exits.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    execv(argv[0], argv);
    child_fails("cannot execute /usr/sbin/murmurd\n");
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

CertificateFiles write_fresh_certificate(const fs::path& folder, const std::string& stem) {
    const Identity id = generate_identity();
    CertificateFiles files{folder / (stem + ".cert.pem"), folder / (stem + ".key.pem")};
    check(PEM_write_bio_X509(open_file(files.cert_pem, "w").get(), id.cert.get()) == 1, "writing the certificate");
    check(PEM_write_bio_PrivateKey(open_file(files.key_pem, "w").get(), id.key.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "writing the key");
    return files;
}

CertDigest generate_unrelated_pin() { return digest_of(generate_identity().cert.get()); }

MurmurServer::MurmurServer(MurmurOptions options)
    : folder_("orvin-murmur"),
      port_(options.port ? *options.port : pick_free_port()),
      superuser_password_(std::move(options.superuser_password)) {
    if (geteuid() == 0) {
        const passwd* user = getpwnam("mumble-server");
        if (user == nullptr) throw std::runtime_error("no mumble-server user; run scripts/install-deps.sh");
        run_as_.emplace(user->pw_uid, user->pw_gid);
    }
    hand_over(folder_.path());
    write_certificate(options.certificate);

    // The ini names cert.pem and key.pem by fixed paths, so a later certificate change replaces
    // those files and leaves the ini as it is.
    const fs::path ini = folder_.path() / "murmur.ini";
    std::ofstream out(ini);
    out << "database=" << (folder_.path() / "murmur.sqlite").string() << '\n'
        << "host=127.0.0.1\n"
        << "port=" << port_ << '\n'
        << "sslCert=" << cert_pem_path().string() << '\n'
        << "sslKey=" << key_pem_path().string() << '\n'
        << "bonjour=false\n"
        << "registerName=\n"
        << "welcometext=" << ini_quoted(options.welcome_text) << '\n'
        // Lower case, as murmurd reads it: a fixed count skips its one-second PBKDF2 benchmark.
        << "kdfiterations=1000\n"
        << "allowping=true\n"
        << "serverpassword=\n"
        // Every client of a test comes from 127.0.0.1: a crowd of bridges logging in at once
        // would otherwise look like an attack and get the address banned.
        << "autobanAttempts=0\n"
        << "users=" << options.users << '\n';
    // No logfile: in the foreground murmurd logs to standard error, captured in murmurd.out.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + ini.string());
    hand_over(ini);
}

// Runs before the members are destroyed, so murmurd has ended by the time folder_ deletes its
// files.
MurmurServer::~MurmurServer() { stop(); }

// Runs murmurd once with the given arguments, which must not be empty, and waits without a time
// limit. A failed exec (exit code 127) or death by a signal also throws.
void MurmurServer::run_to_end(const std::vector<std::string>& arguments) {
    const Descriptor output = open_for_appending(folder_.path() / "murmurd.out");
    std::vector<std::string> words{murmurd_path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken after words is complete, since growth could move the strings.
    // Building argv before fork keeps allocation out of the child.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) exec_murmurd(output.get(), run_as_, parent, argv.data());
    if (child < 0) throw std::runtime_error("fork failed");
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("murmurd " + arguments.front() + " failed:\n" + log_tail());
    }
}

// A superuser password is applied by a separate murmurd run that ends before the server starts;
// std::exchange empties the option, so restarts skip it.
void MurmurServer::start() {
    if (pid_ > 0) throw std::logic_error("murmurd is already running");
    const std::string ini = (folder_.path() / "murmur.ini").string();
    // The operator's step before the server first runs: it writes the password into the database.
    if (superuser_password_) run_to_end({"-ini", ini, "-supw", *std::exchange(superuser_password_, std::nullopt)});
    const Descriptor output = open_for_appending(folder_.path() / "murmurd.out");
    std::string exe = murmurd_path, fg = "-fg", ini_flag = "-ini", ini_path = ini;
    char* const argv[] = {exe.data(), fg.data(), ini_flag.data(), ini_path.data(), nullptr};
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) exec_murmurd(output.get(), run_as_, parent, argv);
    if (child < 0) throw std::runtime_error("fork failed");
    pid_ = child;

    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    for (;;) {
        // WNOHANG gives 0 while the child runs. Once this call has reaped it, the system may reuse
        // the pid, so pid_ must become -1 before anything can signal it.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("murmurd exited while starting:\n" + log_tail());
        }
        // murmurd listens on TCP a moment before it binds UDP; tests need both.
        if (accepts_tcp(port_) && udp_taken(port_)) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_hard();
            throw std::runtime_error("murmurd did not serve port " + std::to_string(port_) + " within 15 s:\n" +
                                     log_tail());
        }
        std::this_thread::sleep_for(50ms);
    }
}

void MurmurServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stop_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill_hard();
}

void MurmurServer::kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    reap(pid_);
    pid_ = -1;
}

void MurmurServer::restart() {
    stop();
    start();
}

void MurmurServer::restart_with_fresh_certificate() {
    stop();
    write_certificate(std::nullopt);
    start();
}

fs::path MurmurServer::cert_pem_path() const { return folder_.path() / "cert.pem"; }

fs::path MurmurServer::key_pem_path() const { return folder_.path() / "key.pem"; }

// Output from before a restart stays in the text, including that of the -supw run. While the file
// does not exist yet, the result is empty.
std::string MurmurServer::log_text() const {
    std::ifstream in(folder_.path() / "murmurd.out");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the given pair, or a new one with the stem fresh, onto the fixed paths. The digest is
// taken from the copy murmurd is pointed at, so cert_sha256_ follows what is on disk.
void MurmurServer::write_certificate(const std::optional<CertificateFiles>& from) {
    const CertificateFiles source = from ? *from : write_fresh_certificate(folder_.path(), "fresh");
    fs::copy_file(source.cert_pem, cert_pem_path(), fs::copy_options::overwrite_existing);
    fs::copy_file(source.key_pem, key_pem_path(), fs::copy_options::overwrite_existing);
    const CertPtr cert(PEM_read_bio_X509(open_file(cert_pem_path(), "r").get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "reading " + source.cert_pem.string());
    cert_sha256_ = digest_of(cert.get());
    hand_over(cert_pem_path());
    hand_over(key_pem_path());
}

// murmurd runs as run_as_ and must read its files and write its database in the folder.
void MurmurServer::hand_over(const fs::path& path) const {
    if (run_as_ && chown(path.c_str(), run_as_->first, run_as_->second) != 0) {
        throw std::runtime_error("cannot chown " + path.string());
    }
}

std::string MurmurServer::log_tail() const {
    const std::string text = log_text();
    constexpr std::size_t tail = 4000;
    // With 10000 bytes of log this starts at offset 6000; a log of 4000 bytes or fewer is returned
    // whole.
    return text.size() > tail ? text.substr(text.size() - tail) : text;
}

}  // namespace orvin::test
