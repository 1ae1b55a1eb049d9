#pragma once
// The bridge's state and control API served on a free loopback port, with shared blocks of
// names unique to the test so parallel tests never meet.
#include "state/bridge_state.hpp"
#include "bridge/http_server.hpp"
#include "app/startup.hpp"
#include "mumble_client/session.hpp"
#include "support/host.hpp"
#include "common/task_group.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace orvin::test {

// Names of shared blocks unique to this process and call.
app::LocalBlockNames unique_block_names();

// Points APPDATA at a fresh folder for the process, so no test touches real preferences.
std::string sandbox_appdata();

// Where a test bridge of this user name keeps its client certificate.
std::filesystem::path test_certificate_path(const std::string& user);

class TestBridge {
public:
    explicit TestBridge(std::string mumble_username = "", app::LocalBlockNames names = unique_block_names());
    ~TestBridge();

    std::uint16_t port() const { return port_; }
    state::BridgeState& state() { return *state_; }
    const app::LocalBlockNames& names() const { return names_; }
    boost::asio::io_context& io() { return io_; }
    // The one thread for blocking work, as the program has it.
    boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
    // Whether the Mumble server lists a user of this name to the bridge.
    bool knows(const std::string& name);
    // Connected, and listed by the server under its own name: the server took the login (it
    // lists the users right before its ServerSync).
    bool logged_in();

    // Runs the Mumble reconnect loop of this bridge, as start-up does with a user name. Without an
    // identity in `config` the bridge gets the client certificate kept for its user name in the
    // test's preferences folder, made there at its first session.
    void start_session(mumble_client::SessionConfig config, std::shared_ptr<mumble_client::SessionAudio> audio);
    // Asks the tasks beside the server to stop and waits (bounded) until they have, as the
    // program does when serving ends; whether all ended. The destructor does it too.
    bool end_tasks();

private:
    boost::asio::io_context io_{1};
    boost::asio::thread_pool blocking_{1};
    app::LocalBlockNames names_;
    std::shared_ptr<state::BridgeState> state_;
    std::unique_ptr<bridge::HttpServer> server_;
    std::uint16_t port_ = 0;
    TaskGroup tasks_{io_.get_executor()};  // used on the runtime thread only
    // The one runtime thread, as the program has it.
    std::jthread runtime_;
};

}  // namespace orvin::test
