/*
 * Starts a driver process with a throwaway profile directory, opens one browser session over HTTP
 * and turns page actions into WebDriver requests. The constructor goes through directory, driver,
 * connection and session in that order, and the later request paths carry the session id it gets.
 * Requests go through command(), which unwraps the reply or throws. stop() undoes the set-up,
 * after a failed start as well as in the destructor.
 */
#include "support/web_browser.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orvin::test {
namespace {
namespace http = boost::beast::http;

// WebDriver returns an element reference as an object under this fixed key; element() unwraps it.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// Without the background-networking switches Chromium keeps dialling out, which this closed
// network refuses; the empty profile keeps runs apart. Chromium refuses to start as root with
// its sandbox, so only then does it go without.
nlohmann::json capabilities(const std::filesystem::path& profile, const std::vector<std::string>& switches) {
    nlohmann::json args = {"--headless",      "--disable-gpu",  "--disable-quic",
                           "--no-first-run",  "--disable-sync", "--disable-component-update",
                           "--disable-background-networking", "--window-size=1280,1400",
                           "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const std::string& s : switches) args.push_back(s);
    // The logging preference asks for console messages of all levels, which console_messages()
    // reads back.
    return {{"capabilities",
             {{"alwaysMatch",
               {{"browserName", "chrome"},
                {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}},
                {"goog:loggingPrefs", {{"browser", "ALL"}}}}}}}};
}

// Each character of the alphabet adds 6 bits, and a byte leaves as soon as 8 are waiting. For
// "TWFu", T (19) and W (22) make 12 bits: the top 8 give 77, "M", and 4 stay for the next byte.
// Padding and line breaks are not in the alphabet and are skipped.
std::string base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xffu));
        }
    }
    return out;
}

}  // namespace

WebBrowser::WebBrowser(const std::vector<std::string>& switches) {
    // mkdtemp overwrites the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvin-browser-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    profile_ = pattern;
    const std::uint16_t port = free_port();
    driver_.emplace(std::vector<std::string>{"chromedriver", "--port=" + std::to_string(port), "--log-level=SEVERE"});
    // The driver needs time before it listens: up to 100 tries with 100 ms after each failure,
    // about ten seconds when connections are refused at once.
    for (int i = 0; i < 100 && !client_; ++i) {
        try {
            client_ = std::make_unique<HttpClient>(port);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!client_) {
        stop();
        throw std::runtime_error("chromedriver did not start (is Debian's chromium-driver installed?)");
    }
    try {
        session_ = command(http::verb::post, "/session", capabilities(profile_, switches))["sessionId"].get<std::string>();
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the directory has to be
        // removed here.
        stop();
        throw;
    }
}

WebBrowser::~WebBrowser() {
    try {
        if (!session_.empty()) command(http::verb::delete_, "/session/" + session_);
    } catch (const std::exception&) {
        // The driver goes next in any case, and takes its browser with it.
    }
    stop();
}

// The driver is let go before the directory its browser writes to is deleted. With an error code,
// a failed deletion does not throw out of the destructor.
void WebBrowser::stop() {
    client_.reset();
    driver_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
}

nlohmann::json WebBrowser::command(http::verb method, const std::string& path, const nlohmann::json& body) {
    http::request<http::string_body> request{method, path, 11};
    request.set(http::field::host, "localhost");
    if (method == http::verb::post) {
        request.set(http::field::content_type, "application/json");
        // WebDriver expects a JSON object with a POST, so a call without a body, such as click(),
        // sends an empty one.
        request.body() = body.is_null() ? "{}" : body.dump();
    }
    const HttpAnswer answer = client_->send(std::move(request));
    auto reply = nlohmann::json::parse(answer.body);
    // The reply is parsed before this check so that the exception can quote the driver's own
    // error.
    if (answer.status != 200) throw std::runtime_error("WebDriver " + path + ": " + reply.dump());
    return reply["value"];
}

void WebBrowser::open(const std::string& url) { command(http::verb::post, "/session/" + session_ + "/url", {{"url", url}}); }

nlohmann::json WebBrowser::run(const std::string& script) {
    // The script is a function body, so it needs its own `return` to give a value; the protocol
    // wants `args` even when empty.
    return command(http::verb::post, "/session/" + session_ + "/execute/sync",
                   {{"script", script}, {"args", nlohmann::json::array()}});
}

std::string WebBrowser::element(const std::string& css) {
    // No match comes back as an error status, so command() throws before the reference is read.
    const auto found = command(http::verb::post, "/session/" + session_ + "/element",
                               {{"using", "css selector"}, {"value", css}});
    return found[element_key].get<std::string>();
}

void WebBrowser::click(const std::string& element_reference) {
    command(http::verb::post, "/session/" + session_ + "/element/" + element_reference + "/click");
}

std::vector<std::string> WebBrowser::console_messages() {
    std::vector<std::string> lines;
    for (const auto& entry : command(http::verb::post, "/session/" + session_ + "/se/log", {{"type", "browser"}})) {
        lines.push_back(entry["level"].get<std::string>() + " " + entry["message"].get<std::string>());
    }
    return lines;
}

void WebBrowser::save_screenshot(const std::filesystem::path& png) {
    const auto encoded = command(http::verb::get, "/session/" + session_ + "/screenshot").get<std::string>();
    std::ofstream(png, std::ios::binary) << base64_decode(encoded);
}

void WebBrowser::resize(int width, int height) {
    command(http::verb::post, "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

}  // namespace orvin::test
