#pragma once
// Debian's headless Chromium, driven through its ChromeDriver over the W3C WebDriver protocol,
// for tests of the pages the bridge serves. Each object is one driver process and one browser
// session with an empty profile; both end with the object.
#include "support/child_process.hpp"
#include "support/http_client.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvin::test {

class WebBrowser {
public:
    // `switches`: further command-line switches of the browser, such as host resolver rules.
    explicit WebBrowser(const std::vector<std::string>& switches = {});
    ~WebBrowser();
    WebBrowser(const WebBrowser&) = delete;
    WebBrowser& operator=(const WebBrowser&) = delete;

    void open(const std::string& url);
    // Runs the body of a function in the page and answers what it returns.
    nlohmann::json run(const std::string& script);
    // The WebDriver reference of the first element matching a CSS selector; throws if none.
    std::string element(const std::string& css);
    // A real click, as the mouse gives it.
    void click(const std::string& element_reference);
    // The page's console messages since the last call, as "LEVEL message" lines.
    std::vector<std::string> console_messages();
    void save_screenshot(const std::filesystem::path& png);
    // The window's outer size in CSS pixels: half the width is what 200 % zoom leaves a page.
    void resize(int width, int height);

private:
    nlohmann::json command(boost::beast::http::verb method, const std::string& path, const nlohmann::json& body = {});
    void stop();

    std::filesystem::path profile_;
    std::optional<ChildProcess> driver_;
    std::unique_ptr<HttpClient> client_;
    std::string session_;
};

}  // namespace orvin::test
