// The backend records: both backends fill every entry the platform calls, and the checker that
// refuses a backend at start names the entry left empty.
#include <gtest/gtest.h>

#include <string>

#include "platform/backend.h"

namespace {

TEST(BackendRecord, BothBackendsFillEveryEntry) {
    EXPECT_EQ(FindUnfilledBackendEntry(SDL2_BACKEND), nullptr);
    EXPECT_EQ(FindUnfilledBackendEntry(HEADLESS_BACKEND), nullptr);
    EXPECT_STREQ(SDL2_BACKEND.name, "sdl");
    EXPECT_STREQ(HEADLESS_BACKEND.name, "headless");
    // The SDL backend can present straight into its windows; the headless one shows its picture.
    EXPECT_NE(SDL2_BACKEND.presentDirect, nullptr);
    EXPECT_EQ(HEADLESS_BACKEND.presentDirect, nullptr);
}

TEST(BackendRecord, AnEmptyEntryIsNamed) {
    struct Case {
        const char* expected;
        void (*empty)(PlatformBackendOps* ops);
    };
    const Case cases[] = {
        {"PlatformBackendOps.name", [](PlatformBackendOps* ops) { ops->name = nullptr; }},
        {"PlatformBackendOps.start", [](PlatformBackendOps* ops) { ops->start = nullptr; }},
        {"PlatformBackendOps.applyTitle", [](PlatformBackendOps* ops) { ops->applyTitle = nullptr; }},
        {"PlatformBackendOps.pollEvent", [](PlatformBackendOps* ops) { ops->pollEvent = nullptr; }},
        {"PlatformBackendOps.trackPopupMenu", [](PlatformBackendOps* ops) { ops->trackPopupMenu = nullptr; }},
        {"PlatformBackendOps.allowScreenSaver", [](PlatformBackendOps* ops) { ops->allowScreenSaver = nullptr; }},
        // The direct-present pair goes together: one without the other is named.
        {"PlatformBackendOps.syncPicture", [](PlatformBackendOps* ops) { ops->syncPicture = nullptr; }},
        {"PlatformBackendOps.presentDirect", [](PlatformBackendOps* ops) { ops->presentDirect = nullptr; }},
    };
    for (const Case& c : cases) {
        PlatformBackendOps ops = SDL2_BACKEND;
        c.empty(&ops);
        const char* found = FindUnfilledBackendEntry(ops);
        ASSERT_NE(found, nullptr) << c.expected;
        EXPECT_EQ(std::string(found), c.expected);
    }
    // Both of the pair empty is a backend without direct presents, which is complete.
    PlatformBackendOps withoutDirect = SDL2_BACKEND;
    withoutDirect.presentDirect = nullptr;
    withoutDirect.syncPicture = nullptr;
    EXPECT_EQ(FindUnfilledBackendEntry(withoutDirect), nullptr);
}

}  // namespace
