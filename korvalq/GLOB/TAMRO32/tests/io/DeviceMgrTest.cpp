// Device ids against the device folders on disk.
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/dev/TvDeviceList.h"
#include "Tamro32/dev/TvDeviceMgr.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TempDir;

namespace {

// Checks how a device manager hands out ids when ids are requested, already held or taken by a DEV
// folder on disk, and how devices and device lists are walked. The tests call CreateDevice on a
// manager that passes a stub device to AddDevice, after the fixture has made folders in a
// temporary directory. A returned id depends on the devices still held and the folders present, so
// the order of creating, destroying and making folders matters.
class Device : public TvDevice {
public:
    explicit Device(XCfgManager* m) : TvDevice(m) {}
    double GetNominalVoltage() override { return 230; }
    int GetNominalFrequency() override { return 50; }
    TvChannelList* GetActiveChannelList() override { return &channels; }
    TvChannelList channels;
};

class Manager : public TvDeviceMgr {
public:
    uint32_t CreateDevice(const std::string& dir, uint32_t id) override
    {
        return AddDevice(std::make_unique<Device>(&cfg), dir, id);
    }
    std::string GetFileFilter() override { return "*.kqd"; }
    XCfgManager cfg;
};

class DeviceIds : public ::testing::Test {
protected:
    void Folder(const char* name) { ASSERT_EQ(::mkdir((dir / name).c_str(), 0700), 0); }
    TempDir dir;
    Manager m;
};

} // namespace

TEST_F(DeviceIds, ANewIdSkipsTheFoldersThatExist)
{
    EXPECT_EQ(m.CreateDevice(dir.Path(), 0), 1u);
    m.DestroyDevice(1);
    Folder("DEV1");
    Folder("DEV2");
    // No device is left, but DEV1 and DEV2 exist, so the search passes 1 and 2 and gives 3.
    EXPECT_EQ(m.CreateDevice(dir.Path(), 0), 3u);
}

TEST_F(DeviceIds, AHeldIdGivesTheNextAboveTheLargestAndAFreeOneIsUsedDespiteItsFolder)
{
    Folder("DEV7");
    EXPECT_EQ(m.CreateDevice(dir.Path(), 7), 7u);
    // 7 is now held, so the request falls back to the largest held id plus one, 8.
    EXPECT_EQ(m.CreateDevice(dir.Path(), 7), 8u);
    EXPECT_EQ(m.CreateDevice(dir.Path(), 2), 2u);
    EXPECT_EQ(m.GetCount(), 3u);
}

TEST_F(DeviceIds, AFreedLargestIdComesBackUnlessAFolderHoldsIt)
{
    for (uint32_t id : {1u, 2u, 3u})
        EXPECT_EQ(m.CreateDevice(dir.Path(), 0), id);
    m.DestroyDevice(3);
    EXPECT_EQ(m.GetDevice(3), nullptr);
    // 1 and 2 remain, so the largest plus one is 3 again.
    EXPECT_EQ(m.CreateDevice(dir.Path(), 0), 3u);
    m.DestroyDevice(2);
    // 1 and 3 remain: the gap at 2 is not filled, and the next id is 4.
    EXPECT_EQ(m.CreateDevice(dir.Path(), 0), 4u);
    m.DestroyDevice(99); // nothing
    EXPECT_EQ(m.GetCount(), 3u);
}

TEST_F(DeviceIds, WalksKeepOnePositionPerManager)
{
    Manager other;
    for (int k = 0; k < 3; ++k) {
        m.CreateDevice(dir.Path(), 0);
        other.CreateDevice(dir.Path(), 0);
    }
    TvDevice* d = nullptr;
    uint32_t id = 0, otherId = 0;
    m.GetFirstDevice(d, id);
    EXPECT_EQ(id, 1u);
    other.GetFirstDevice(d, otherId);
    other.GetNextDevice(d, otherId);
    m.GetNextDevice(d, id);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(otherId, 2u);
    m.GetNextDevice(d, id);
    // The step before reached the third device; this one runs off the end and gives null and id 0,
    // and a further step stays there.
    m.GetNextDevice(d, id);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(id, 0u);
    m.GetNextDevice(d, id);
    EXPECT_EQ(id, 0u);
    Manager empty;
    empty.GetFirstDevice(d, id);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(id, 0u);
}

TEST(TvDeviceList, TypedSubListsTakeCopiesAndAnUnknownTypeChangesNothing)
{
    TvDeviceList list, sub;
    list.Add(std::make_unique<TvDeviceInfo>(1, 10));
    list.Add(std::make_unique<TvDeviceInfo>(2, 20));
    list.Add(std::make_unique<TvDeviceInfo>(1, 30));
    list.GetTypedSubList(9, &sub);
    EXPECT_TRUE(sub.IsEmpty());
    list.GetTypedSubList(1, &sub);
    ASSERT_EQ(sub.GetCount(), 2u);
    EXPECT_EQ(sub.GetFirst()->GetID(), 10u);
    EXPECT_EQ(sub.GetNext()->GetID(), 30u);
    EXPECT_EQ(sub.GetNext(), nullptr);
    EXPECT_EQ(list.GetFirst()->GetType(), 1u);
}
