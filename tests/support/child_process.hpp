#pragma once
// A helper program started by a test that never outlives it: the child gets SIGKILL when the
// thread that started it ends (even when the test crashes), and the object stops it when it goes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvin::test {

using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
public:
    // `argv[0]` is looked up in PATH. `environment` is this process's, with the given variables
    // added or replaced. Output goes to `output` (appended) when given, else where ours goes;
    // `errors`, when given, takes the error stream apart from it.
    explicit ChildProcess(std::vector<std::string> argv, const EnvironmentChanges& environment = {},
                          const std::optional<std::filesystem::path>& output = std::nullopt,
                          const std::optional<std::filesystem::path>& errors = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the program has ended (it is then reaped).
    bool running();
    // Once it has ended: its exit status, -1 when a signal ended it.
    std::optional<int> exit_status();
    void signal(int number) const;
    // SIGTERM, then SIGKILL when it has not ended within `grace`. Nothing when already ended.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

}  // namespace orvin::test
