// POSIX shared memory as the bridge uses it, against blocks another process would create.
#include "platform/shared_memory.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvin::test {
namespace {

// The name is freshly made, so no block exists under it and the failure must come from the open
// stage, before any mapping is tried.
TEST(SharedMemory, OpenExistingNeverCreates) {
    const auto name = unique_block_names().mumble_link;
    auto opened = platform::open_existing_mapping(name, 64);
    ASSERT_TRUE(std::holds_alternative<platform::MappingError>(opened));
    EXPECT_EQ(std::get<platform::MappingError>(opened).stage, platform::MappingError::Stage::open_object);
    EXPECT_EQ(std::get<platform::MappingError>(opened).os_message, "No such file or directory");
    // Unlinking fails because there is nothing to remove. Had the failed open left an empty object
    // behind, this would return 0.
    EXPECT_EQ(shm_unlink(name.c_str()), -1);
}

// Mapping more than the object holds can succeed in POSIX, and the process then gets SIGBUS when
// it touches a page past the end. The size must therefore be checked before a mapping is handed
// out.
TEST(SharedMemory, ShortBlockIsRefusedInsteadOfFaulting) {
    const auto name = unique_block_names().mumble_link;
    ForeignBlock small(name, 100);
    auto opened = platform::open_existing_mapping(name, 5460);
    ASSERT_TRUE(std::holds_alternative<platform::MappingError>(opened));
    EXPECT_EQ(std::get<platform::MappingError>(opened).stage, platform::MappingError::Stage::map_view);
}

TEST(SharedMemory, CreateOrOpenSharesOneBlock) {
    const auto name = unique_block_names().talking_overlay;
    auto first = platform::create_or_open_mapping(name, 88);
    auto second = platform::create_or_open_mapping(name, 88);
    ASSERT_TRUE(std::holds_alternative<platform::SharedMapping>(first));
    ASSERT_TRUE(std::holds_alternative<platform::SharedMapping>(second));
    const std::byte bytes[] = {std::byte{0xEF}, std::byte{0xBE}, std::byte{0xAD}, std::byte{0xDE}};
    std::get<platform::SharedMapping>(first).store(4, bytes);
    // The bytes EF BE AD DE, read lowest first, give 0xDEADBEEF. Seeing them through the second
    // mapping proves that both calls reached the same memory.
    EXPECT_EQ(std::get<platform::SharedMapping>(second).load_u32_le(4), 0xDEADBEEFu);
    // A POSIX shared memory name outlives the process until it is unlinked.
    shm_unlink(name.c_str());
}

}  // namespace
}  // namespace orvin::test
