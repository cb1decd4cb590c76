// Every test program of the archive keeps the library's profile and error
// log in a fresh folder of its own, never in the user's settings.
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class ConfigHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<testsupport::TempDir>();
        setenv("XDG_CONFIG_HOME", dir_->Path().c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> dir_;
};

const auto* const g_configHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

} // namespace
