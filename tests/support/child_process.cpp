/*
 * Starts a helper program with fork and exec and follows it until it is reaped. The constructor
 * prepares arguments, environment and output files before the fork, and the child only rewires its
 * descriptors and executes. Afterwards pid_ is the shared state: positive while the child is
 * unreaped, -1 once running() or stop() has collected it.
 */
#include "support/child_process.hpp"

#include "support/descriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvin::test {
namespace {

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
        // An inherited entry that is about to be replaced is dropped, so the name occurs once:
        // PATH=/bin with the change {PATH, /x} leaves only PATH=/x.
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

Descriptor open_for_output(const std::optional<std::filesystem::path>& path) {
    return path ? open_for_appending(*path) : Descriptor();
}

// The pointers lead into the strings, so `texts` must stay alive and unchanged while they are
// used. The closing null ends the list for exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const EnvironmentChanges& environment,
                           const std::optional<std::filesystem::path>& output,
                           const std::optional<std::filesystem::path>& errors) {
    auto environment_texts = environment_with(environment);
    // Everything the child needs is prepared here: after fork it may only make system calls.
    const auto arguments = pointers_to(argv);
    const auto variables = pointers_to(environment_texts);
    const Descriptor output_fd = open_for_output(output);
    const Descriptor errors_fd = open_for_output(errors);
    // Errors follow the output file unless they have their own; with neither this is -1 and the
    // child keeps our error stream.
    const int errors_to = errors_fd ? errors_fd.get() : output_fd.get();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        if (output_fd && dup2(output_fd.get(), STDOUT_FILENO) < 0) _exit(127);
        if (errors_to >= 0 && dup2(errors_to, STDERR_FILENO) < 0) _exit(127);
        // The parent may have died before prctl took effect, and then no signal would ever come; a
        // changed parent id reveals that.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        // The search uses the PATH of this process, not one given in `variables`. It returns only
        // on failure.
        execvpe(arguments[0], arguments.data(), variables.data());
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == 0) return true;
    // Reached when the child was reaped or waitpid failed; a failure also counts as ended, with
    // -1.
    exit_status_ = reaped == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

std::optional<int> ChildProcess::exit_status() {
    running();
    return exit_status_;
}

void ChildProcess::signal(int number) const {
    // The guard matters: kill with -1 would signal every process we may signal.
    if (pid_ > 0) kill(pid_, number);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        if (!running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    // A signal handler can interrupt the wait, which must go on or the child stays a zombie.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit_status_ = -1;
}

}  // namespace orvin::test
