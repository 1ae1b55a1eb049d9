/*
 * Runs a bridge inside the test process: its state, the HTTP control API and, on request, the
 * Mumble reconnect loop. The constructor sets everything up and then starts the one thread that
 * runs io_, while blocking work has a one-thread pool. start_session() hands the loop to the io_
 * thread, where tasks_ holds it until end_tasks() or the destructor stops it. end_tasks() must be
 * called from another thread, since on that one it would wait for itself.
 */
#include "support/test_bridge.hpp"

#include "bridge/control_api.hpp"
#include "local/client_certificate.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>

namespace orvin::test {

app::LocalBlockNames unique_block_names() {
    // The process id separates processes and the counter separates calls within one: process 812
    // gets suffixes 812.0, then 812.1.
    static std::atomic<int> counter{0};
    const std::string suffix = std::to_string(process_id()) + "." + std::to_string(counter++);
    return {"/orvin-test-link." + suffix, "/orvin-test-overlay." + suffix};
}

std::string sandbox_appdata() {
    // The static initializer runs once even with several threads calling, so every bridge in the
    // process shares one folder.
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("orvin-appdata-" + std::to_string(process_id()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
        set_environment("APPDATA", path.string());
        return path.string();
    }();
    return folder;
}

TestBridge::TestBridge(std::string mumble_username, app::LocalBlockNames names) : names_(std::move(names)) {
    // Comes before the state is built, so that whatever reads APPDATA from here on finds the
    // sandbox folder.
    sandbox_appdata();
    auto built = app::build_bridge_state(io_.get_executor(), names_, std::move(mumble_username));
    if (!built) throw std::runtime_error(built.error().message());
    state_ = *built;
    server_ = std::make_unique<bridge::HttpServer>(io_.get_executor(), bridge::make_control_api(state_, blocking_.get_executor()));
    // Port 0 lets the system pick a free port, which is known only after the bind and is read back
    // below.
    if (auto bound = server_->bind({boost::asio::ip::address_v4::loopback(), 0}); !bound) {
        throw std::runtime_error(bound.error().message());
    }
    port_ = server_->local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when io_ has no work.
    boost::asio::co_spawn(io_, server_->serve(), boost::asio::detached);
    runtime_ = std::jthread([this] { io_.run(); });
}

std::filesystem::path test_certificate_path(const std::string& user) {
    return std::filesystem::path(sandbox_appdata()) / "certificates" / (user + ".pem");
}

void TestBridge::start_session(mumble_client::SessionConfig config, std::shared_ptr<mumble_client::SessionAudio> audio) {
    config.blocking = blocking_.get_executor();
    // The path depends on the user name alone, so bridges of the same name in one process share a
    // certificate.
    if (!config.identity) config.identity = local::load_or_create_client_identity(test_certificate_path(config.username));
    // tasks_ belongs to the io_ thread, so the spawn is posted there instead of being done on the
    // caller's thread.
    boost::asio::post(io_, [this, config = std::move(config), audio = std::move(audio)]() mutable {
        tasks_.spawn(mumble_client::run_reconnect_loop(std::move(config), mumble_client::session_cells(*state_),
                                                       std::move(audio)));
    });
}

bool TestBridge::end_tasks() {
    return boost::asio::co_spawn(io_, tasks_.end_all(app::tasks_end_grace), boost::asio::use_future).get();
}

TestBridge::~TestBridge() {
    // The tasks must end while io_ still runs, as the wait depends on that thread. Only then is
    // io_ stopped and both threads joined, and the shared blocks are removed last, when neither
    // thread is left to use them.
    end_tasks();
    app::release_audio_streams(*state_);
    io_.stop();
    runtime_.join();
    blocking_.join();
    remove_block(names_.mumble_link);
    remove_block(names_.talking_overlay);
}

bool TestBridge::knows(const std::string& name) {
    const auto roster = state_->roster->get();
    // The name is the value of a roster entry, not its key, hence the search through all entries.
    return std::any_of(roster.begin(), roster.end(), [&](const auto& entry) { return entry.second == name; });
}

bool TestBridge::logged_in() {
    // In this order: a new connection empties the roster before it counts as connected.
    return state_->stats->mumble_connected.get() && knows(state_->mumble_username);
}

}  // namespace orvin::test
