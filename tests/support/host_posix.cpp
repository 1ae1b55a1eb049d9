/*
 * Plays the other program that owns a shared memory block, using POSIX shared memory, and wraps
 * the process id and environment calls.
 */
#include "support/host.hpp"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace orvin::test {

ForeignBlock::ForeignBlock(std::string name, std::size_t size) : name_(std::move(name)), size_(size) {
    // Removes a block left under this name, so the new one starts as zeros from ftruncate.
    shm_unlink(name_.c_str());
    const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) throw std::runtime_error("shm_open failed");
    view_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (view_ == MAP_FAILED) throw std::runtime_error("mmap failed");
}

ForeignBlock::~ForeignBlock() {
    munmap(view_, size_);
    shm_unlink(name_.c_str());
}

void remove_block(const std::string& name) { shm_unlink(name.c_str()); }

int process_id() { return static_cast<int>(getpid()); }

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
}

}  // namespace orvin::test
