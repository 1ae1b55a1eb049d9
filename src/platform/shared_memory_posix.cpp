/*
 * Opens, sizes and maps POSIX shared memory objects. Both open functions get a descriptor from
 * shm_open and pass it to map_and_close, which closes it on each path and returns either an owning
 * mapping or an error with the system's text. Because no descriptor outlives the call, the handle
 * is 0 here and release() only has to unmap.
 */
#include "platform/shared_memory.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvin::platform {
namespace {

MappingError os_error(MappingError::Stage stage, int err) { return {stage, std::strerror(err)}; }

// Maps `size` bytes of the open object and closes the descriptor, which the mapping no
// longer needs.
std::variant<SharedMapping, MappingError> map_and_close(int fd, std::size_t size) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int err = errno;
        close(fd);
        return os_error(MappingError::Stage::map_view, err);
    }
    if (static_cast<std::size_t>(info.st_size) < size) {
        close(fd);
        // Touching pages beyond the object's end would raise SIGBUS, so a short block is refused.
        return MappingError{MappingError::Stage::map_view,
                            "shared memory block has " + std::to_string(info.st_size) + " bytes, " +
                                std::to_string(size) + " needed"};
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved at once, since close may overwrite errno; it only means something when mmap failed.
    const int err = errno;
    close(fd);
    if (view == MAP_FAILED) return os_error(MappingError::Stage::map_view, err);
    return SharedMapping(view, size, 0);
}

}  // namespace

void SharedMapping::release() noexcept {
    // A null view marks a moved-from or already released object, for which there is nothing to
    // unmap.
    if (view_ != nullptr) munmap(view_, size_);
    view_ = nullptr;
}

std::variant<SharedMapping, MappingError> open_existing_mapping(const std::string& name, std::size_t size) {
    // Without O_CREAT a name nobody has created fails here, at the open_object stage.
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return os_error(MappingError::Stage::open_object, errno);
    return map_and_close(fd, size);
}

std::variant<SharedMapping, MappingError> create_or_open_mapping(const std::string& name, std::size_t size) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) return os_error(MappingError::Stage::open_object, errno);
    struct stat info {};
    // A new object has 0 bytes and is grown to size; one that is already large enough keeps its
    // length, so another process's view is never cut short. If fstat itself fails, map_and_close
    // repeats it and reports the error.
    if (fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) < size &&
        ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int err = errno;
        close(fd);
        return os_error(MappingError::Stage::open_object, err);
    }
    return map_and_close(fd, size);
}

// The user id keeps users apart: user 1000 gets "/MumbleLink.1000".
std::string mumble_link_mapping_name() { return "/MumbleLink." + std::to_string(getuid()); }

std::string talking_overlay_mapping_name() { return "/OrvinVoiceOverlay"; }

}  // namespace orvin::platform
