/*
 * Starts the program under test with its console going to two files, then follows it by polling
 * those files and its exit status. The command is chosen once per test process and joined with the
 * test's arguments. The same choice sets the patience that stretches both waits.
 */
#include "app/bridge_process.hpp"

#include "support/test_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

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

// Console files of a name of their own, in the test's sandbox.
std::string next_console() {
    // A new number for each start keeps one process from being judged by the output of another.
    static int counter = 0;
    return sandbox_appdata() + "/run" + std::to_string(counter++);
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

// The name is made once and passed on, so that both streams share one number.
BridgeProcess::BridgeProcess(std::vector<std::string> args) : BridgeProcess(std::move(args), next_console()) {}

// The paths are declared before child_ and so are ready when it starts.
BridgeProcess::BridgeProcess(std::vector<std::string> args, const std::string& console)
    : out_path_(console + ".out"), err_path_(console + ".err"), child_([&] {
          std::vector<std::string> command = program_under_test().command;
          command.insert(command.end(), args.begin(), args.end());
          return command;
      }(), {}, out_path_, err_path_) {}

bool BridgeProcess::wait_for_output(const std::string& text) {
    // 100 sleeps of 50 ms make about 5 s, or 30 s with a patience of 6. The whole file is read
    // each time, so text printed before the call counts as well.
    for (int i = 0; i < 100 * program_under_test().patience; ++i) {
        if (out().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int BridgeProcess::wait_exit() {
    for (int i = 0; i < 200 * program_under_test().patience; ++i) {
        if (const auto status = child_.exit_status()) return *status;
        std::this_thread::sleep_for(50ms);
    }
    return -2;
}

std::string BridgeProcess::out() const { return read_console_file(out_path_); }
std::string BridgeProcess::err() const { return read_console_file(err_path_); }

}  // namespace orvin::test
