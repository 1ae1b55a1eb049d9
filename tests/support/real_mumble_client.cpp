/*
 * Runs a desktop Mumble client for a test on an X display of its own. VirtualDisplay starts Xvfb
 * on a free number; RealMumbleClient then fills a temporary home with settings, a certificate and
 * the server's digest before it launches the client. The constructor waits in two stages: first
 * for the sound line in the client's output, then for the login line in murmurd's log. The murmurd
 * and the display are passed in by reference and must be up before the client is made.
 */
#include "support/real_mumble_client.hpp"

#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace orvin::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command and answers its standard output; throws when it fails.
std::string shell_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    std::array<char, 256> chunk{};
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), n);
    // release() stops the deleter from closing the pipe a second time; pclose waits for the shell
    // and gives its exit status, which the deleter would discard.
    if (pclose(pipe.release()) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool display_taken(int number) {
    return fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
           fs::exists("/tmp/.X11-unix/X" + std::to_string(number));
}

// No wizards, update checks or questions; continuous transmission; positional audio through
// the Link plugin; no echo cancellation or noise suppression, which would colour test signals.
MumbleSettings base_settings(const RealClientOptions& options) {
    MumbleSettings settings = {
        {"General", {{"lastupdate", "2"}}},
        {"ui", {{"updatecheck", "false"}, {"plugincheck", "false"}, {"usage", "false"}, {"askonquit", "false"}}},
        {"audio",
         {{"input", "PulseAudio"}, {"output", "PulseAudio"}, {"transmit", "0"}, {"echo", "false"},
          {"noisesupress", "0"}, {"denoise", "false"}, {"positional", "true"}, {"postransmit", "true"}}},
        {"pulseaudio", {{"input", options.input_source}, {"output", options.output_sink}}},
    };
    // Applied last, so a test's value replaces the default under the same key, while other keys of
    // that section stay.
    for (const auto& [section, values] : options.extra) {
        for (const auto& [key, value] : values) settings[section][key] = value;
    }
    return settings;
}

void write_settings(const fs::path& home, const MumbleSettings& settings) {
    fs::create_directories(home / ".config/Mumble");
    std::ofstream conf(home / ".config/Mumble/Mumble.conf");
    for (const auto& [section, values] : settings) {
        conf << '[' << section << "]\n";
        for (const auto& [key, value] : values) conf << key << '=' << value << '\n';
    }
}

// The certificate the client would otherwise make in its wizard, where it looks for a backup.
void write_identity(const fs::path& home, const std::string& name) {
    fs::create_directories(home / "Documents");
    const auto key = quoted((home / "key.pem").string());
    const auto cert = quoted((home / "cert.pem").string());
    // -nodes leaves the key unencrypted, so neither this command nor the export below stops to ask
    // for its passphrase.
    shell_output("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj " + quoted("/CN=" + name) + " -keyout " +
                 key + " -out " + cert + " 2>/dev/null");
    shell_output("openssl pkcs12 -export -passout pass: -inkey " + key + " -in " + cert + " -out " +
                 quoted((home / "Documents/MumbleAutomaticCertificateBackup.p12").string()));
}

// The client's own record of trusted servers, so it connects without asking.
void trust_server(const fs::path& home, const MurmurServer& murmur) {
    // The digest is SHA-1 over the DER bytes, not the PEM text. sha1sum prints 40 hex digits and
    // then a file name, which substr cuts off.
    const std::string digest =
        shell_output("openssl x509 -in " + quoted(murmur.cert_pem_path().string()) + " -outform DER | sha1sum")
            .substr(0, 40);
    const fs::path folder = home / ".local/share/Mumble/Mumble";
    fs::create_directories(folder);
    // The row is keyed by host and port, so both must equal those in the URL that the constructor
    // passes to the client.
    const std::string sql =
        "CREATE TABLE cert (id INTEGER PRIMARY KEY AUTOINCREMENT, hostname TEXT, port INTEGER, digest TEXT);"
        "CREATE UNIQUE INDEX cert_host_port ON cert(hostname, port);"
        "INSERT INTO cert (hostname, port, digest) VALUES ('127.0.0.1', " +
        std::to_string(murmur.port()) + ", '" + digest + "');";
    // The table is created without IF NOT EXISTS, so this works once per home; the constructor
    // calls it outside its retry loop.
    shell_output("sqlite3 " + quoted((folder / "mumble.sqlite").string()) + " " + quoted(sql));
}

// What the client logs once its sound output runs.
constexpr const char* sound_output_started = "AudioOutput: Initialized";

}  // namespace

VirtualDisplay::VirtualDisplay() {
    // Starting from the pid spreads parallel test processes over 90 to 139: pid 1234 gives 90 + 34
    // = 124. Taken numbers are skipped, up to 299.
    for (int number = 90 + static_cast<int>(getpid() % 50); number < 300; ++number) {
        if (display_taken(number)) continue;
        name_ = ":" + std::to_string(number);
        server_.emplace(std::vector<std::string>{"Xvfb", name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                        EnvironmentChanges{}, "/dev/null");
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (server_->running() && !fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        // The socket alone proves nothing, since it may belong to a server that won the number
        // between the check and the start; ours must still be running too.
        if (server_->running() && fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) return;
        server_.reset();  // another server took the number first
    }
    throw std::runtime_error("Xvfb did not start (is Debian's xvfb installed?)");
}

bool VirtualDisplay::save_screenshot(const fs::path& png) const {
    const std::string command = "DISPLAY=" + name_ + " import -window root " + quoted(png.string()) + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

RealMumbleClient::RealMumbleClient(const MurmurServer& murmur, const VirtualDisplay& display, RealClientOptions options)
    : home_("orvin-mumble-client") {
    const fs::path& home = home_.path();
    write_settings(home, base_settings(options));
    write_identity(home, options.name);
    trust_server(home, murmur);
    const std::string url = "mumble://" + options.name + "@127.0.0.1:" + std::to_string(murmur.port()) + "/?version=1.2.0";
    const std::string authenticated = ":" + options.name + "(-1)> Authenticated";
    // On a busy machine the client now and then comes up without its sound output (its log
    // never says the output started) and then hears nobody; such a start is tried again.
    std::size_t logins_before = 0;
    for (int attempt = 1;; ++attempt) {
        // Counted afresh before each start: an attempt without sound may still have logged in, and
        // its line must not pass for this one's login.
        logins_before = occurrences(murmur.log_text(), authenticated);
        client_.emplace(std::vector<std::string>{"mumble", "-m", url},
                        EnvironmentChanges{{"HOME", home.string()},
                                           {"DISPLAY", display.name()},
                                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                                           {"XDG_RUNTIME_DIR", home.string()},
                                           {"QT_QPA_PLATFORM", "xcb"}},
                        home / "output.log");
        if (eventually([this] { return output().find(sound_output_started) != std::string::npos; }, 15s)) break;
        // The third failure ends the loop with the log in the message, after up to 3 x 15 = 45 s
        // of waiting.
        if (attempt == 3) throw std::runtime_error("the Mumble client never started its sound output; its output:\n" + output());
        client_.reset();
    }
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (occurrences(murmur.log_text(), authenticated) == logins_before) {
        if (!client_->running() || std::chrono::steady_clock::now() > end) {
            throw std::runtime_error("the Mumble client did not log in; its output:\n" + output());
        }
        std::this_thread::sleep_for(100ms);
    }
}

// The client goes while home_ still exists, because it logs into that folder.
RealMumbleClient::~RealMumbleClient() { client_.reset(); }

std::string RealMumbleClient::output() const {
    // Reads the whole log anew on each call, which lets the constructor poll it; a file that can't
    // be opened gives an empty string.
    std::ifstream in(home_.path() / "output.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path mumble_link_block_path() { return "/dev/shm/MumbleLink." + std::to_string(getuid()); }

}  // namespace orvin::test
