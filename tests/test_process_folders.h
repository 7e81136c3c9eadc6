// The folders of a test that runs engine processes: a base folder named after the test and the
// test program's process (removed first), its game folder (canonical, as the engine names it;
// the game's locks are keyed by it, so that tests running at once never meet) and a runtime
// folder of its own, where no session bus listens: nothing of the desktop answers the engine.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

struct ProcessTestFolders {
    std::string base, game, runtime;
};

inline ProcessTestFolders MakeProcessTestFolders(const std::string& kind) {
    namespace fs = std::filesystem;
    ProcessTestFolders f;
    f.base = std::string(QUAVEN_TEST_TMP) + "/" + kind + "-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(f.base);
    f.game = f.base + "/game";
    f.runtime = f.base + "/run";
    fs::create_directories(f.game);
    fs::create_directories(f.runtime);
    f.game = fs::canonical(f.game).string();
    return f;
}
