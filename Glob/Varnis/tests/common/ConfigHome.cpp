// Every test program of the archive keeps the library's profile and error
// log in a fresh folder of its own, never in the user's settings.
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ConfigHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<testsupport::TempDir>();
        env_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", dir_->Path().c_str());
    }
    void TearDown() override
    {
        env_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<testsupport::TempDir> dir_;
    std::unique_ptr<testsupport::ScopedEnv> env_;
};

const auto* const g_configHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

} // namespace
