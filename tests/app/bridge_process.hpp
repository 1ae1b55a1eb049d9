#pragma once
// The real program as a child process with its console streams in files: the Linux build, or
// the Windows build under Wine when ORVIN_WINDOWS_PROGRAM names its .exe, so that one suite
// checks both programs.
#include "support/child_process.hpp"

#include <string>
#include <vector>

namespace orvin::test {

struct Program {
    std::vector<std::string> command;
    bool windows = false;
    int patience = 1;  // how many times longer than the Linux program it may take
};

const Program& program_under_test();

// Killed when it goes, and when the thread that started it ends.
class BridgeProcess {
public:
    explicit BridgeProcess(std::vector<std::string> args);
    ~BridgeProcess() { child_.stop(std::chrono::milliseconds(0)); }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // Waits (bounded) until the console shows `text`.
    bool wait_for_output(const std::string& text);
    // The exit status; -1 when a signal ended it, -2 when it did not end in time.
    int wait_exit();
    void signal(int number) const { child_.signal(number); }
    // The console streams, without the carriage returns of Windows line ends.
    std::string out() const;
    std::string err() const;

private:
    BridgeProcess(std::vector<std::string> args, const std::string& console);

    std::string out_path_, err_path_;
    ChildProcess child_;
};

}  // namespace orvin::test
