#include "support/test_bridge.hpp"

#include "bridge/control_api.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

namespace orvin::test {

app::LocalBlockNames unique_block_names() {
    static std::atomic<int> counter{0};
    const std::string suffix = std::to_string(getpid()) + "." + std::to_string(counter++);
    return {"/orvin-test-link." + suffix, "/orvin-test-overlay." + suffix};
}

ForeignBlock::ForeignBlock(std::string name, std::size_t size) : name_(std::move(name)), size_(size) {
    shm_unlink(name_.c_str());
    const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) throw std::runtime_error("shm_open failed");
    view_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view_ == MAP_FAILED) throw std::runtime_error("mmap failed");
}

ForeignBlock::~ForeignBlock() {
    munmap(view_, size_);
    shm_unlink(name_.c_str());
}

std::uint32_t ForeignBlock::u32(std::size_t offset) const {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(view_) + offset, 4);
    return v;
}

float ForeignBlock::f32(std::size_t offset) const {
    float v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(view_) + offset, 4);
    return v;
}

void ForeignBlock::set_u32(std::size_t offset, std::uint32_t value) {
    std::memcpy(static_cast<std::uint8_t*>(view_) + offset, &value, 4);
}

std::string sandbox_appdata() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvin-appdata-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        setenv("APPDATA", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

TestBridge::TestBridge(std::string mumble_username, app::LocalBlockNames names) : names_(std::move(names)) {
    sandbox_appdata();
    auto built = app::build_bridge_state(io_.get_executor(), names_, std::move(mumble_username));
    if (!built) throw std::runtime_error(built.error().message());
    state_ = *built;
    server_ = std::make_unique<bridge::HttpServer>(io_.get_executor(), bridge::make_control_api(state_, blocking_.get_executor()));
    if (auto bound = server_->bind({boost::asio::ip::address_v4::loopback(), 0}); !bound) {
        throw std::runtime_error(bound.error().message());
    }
    port_ = server_->local_endpoint().port();
    boost::asio::co_spawn(io_, server_->serve(), boost::asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

void TestBridge::start_session(mumble_client::SessionConfig config, std::shared_ptr<mumble_client::SessionAudio> audio) {
    config.blocking = blocking_.get_executor();
    boost::asio::co_spawn(io_,
                          mumble_client::run_reconnect_loop(std::move(config), mumble_client::session_cells(*state_),
                                                            std::move(audio)),
                          boost::asio::detached);
}

TestBridge::~TestBridge() {
    app::release_audio_streams(*state_);
    io_.stop();
    threads_.clear();
    blocking_.join();
    shm_unlink(names_.mumble_link.c_str());
    shm_unlink(names_.talking_overlay.c_str());
}

}  // namespace orvin::test
