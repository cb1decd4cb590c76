#pragma once
// A DP port test's surroundings: the master-library setting pointing at the
// simulator (in a settings directory of the test's own), and a clean
// simulator and port class before and after each test.
#include "Comm/ProfiBusDPPort.h"
#include "dpsim/DpMaster.h"

#include "platform/sys/Module.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

class DpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.Clear();
        CProfiBusDPPort::ReleaseAPI();
        SetLibrary(SimulatorPath());
    }
    void TearDown() override
    {
        CProfiBusDPPort::ReleaseAPI();
        sim.Clear();
    }

    static std::string SimulatorPath()
    {
        return sys::ModulePathOf(reinterpret_cast<const void*>(&dpsim::DpMaster::Instance));
    }
    void SetLibrary(const std::string& name)
    {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, CProfiBusDPDLL::kSettingsKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetString(CProfiBusDPDLL::kSettingsValue, name));
    }

    testsupport::TempDir settingsDir;
    testsupport::ScopedEnv settingsEnv{sys::kMachineSettingsEnv, settingsDir.Path().c_str()};
    dpsim::DpMaster& sim = dpsim::DpMaster::Instance();
};
