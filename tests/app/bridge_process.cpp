#include "app/bridge_process.hpp"

#include "support/test_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

std::string read_console_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    std::erase(content, '\r');
    return content;
}

}  // namespace

const Program& program_under_test() {
    static const Program program = [] {
        const char* exe = std::getenv("ORVIN_WINDOWS_PROGRAM");
        if (exe == nullptr || *exe == 0) return Program{{BRIDGE_EXECUTABLE}};
        // Wine's first start of a prefix takes seconds, and every start is slower than Linux's.
        return Program{{"/usr/lib/wine/wine64", exe}, true, 6};
    }();
    return program;
}

BridgeProcess::BridgeProcess(std::vector<std::string> args) {
    static int counter = 0;
    const std::string base = sandbox_appdata() + "/run" + std::to_string(counter++);
    out_path_ = base + ".out";
    err_path_ = base + ".err";
    std::vector<std::string> command = program_under_test().command;
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("spawn failed");
}

BridgeProcess::~BridgeProcess() {
    if (pid_ != 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool BridgeProcess::wait_for_output(const std::string& text) {
    for (int i = 0; i < 100 * program_under_test().patience; ++i) {
        if (out().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int BridgeProcess::wait_exit() {
    int status = 0;
    for (int i = 0; i < 200 * program_under_test().patience; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return -2;
}

void BridgeProcess::signal(int sig) { kill(pid_, sig); }
std::string BridgeProcess::out() const { return read_console_file(out_path_); }
std::string BridgeProcess::err() const { return read_console_file(err_path_); }

}  // namespace orvin::test
