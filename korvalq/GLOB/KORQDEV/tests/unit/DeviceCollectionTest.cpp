// The device collection: its devices share its configuration manager.
#include "KorQDev/KorQDev.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/device/KorQDevCollection.h"

#include <gtest/gtest.h>

TEST(DeviceCollection, HelpFileOfGermanBeforeTheLibraryStarts)
{
    KorQDevCollection collection;
    const std::string& help = collection.GetCfgManager()->GetHelpFile();
    EXPECT_EQ(help, kordev::ModuleBase() + "GR.hlp");
    EXPECT_EQ(collection.GetCfgManager()->GetHelpID(), 3024u);
}

TEST(DeviceCollection, DevicesShareTheManager)
{
    KorQDevCollection collection;
    const uint32_t a = collection.CreateDevice("/nonexistent", 0);
    const uint32_t b = collection.CreateDevice("/nonexistent", 0);
    EXPECT_NE(a, b);
    auto* first = dynamic_cast<KorDevice*>(collection.GetDevice(a));
    auto* second = dynamic_cast<KorDevice*>(collection.GetDevice(b));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetManager(), collection.GetCfgManager());
    EXPECT_EQ(second->GetManager(), collection.GetCfgManager());
    EXPECT_EQ(collection.CreateDevice("/nonexistent", 77), 77u);
}

TEST(DeviceCollection, FileFilter)
{
    KorQDevCollection collection;
    EXPECT_EQ(collection.GetFileFilter(), "Dateityp KORVAL Q (*.kqd)|*.kqd||");
}

// Devices still held when the collection goes are destroyed before its
// configuration manager, from which their components unregister.
TEST(DeviceCollection, DestroysHeldDevicesBeforeItsManager)
{
    auto collection = std::make_unique<KorQDevCollection>();
    const uint32_t id = collection->CreateDevice("/nonexistent", 0);
    collection->GetDevice(id)->Configure("", 0); // registers the tree's nodes
    EXPECT_FALSE(collection->GetCfgManager()->GetDynamicList().empty());
    collection.reset(); // clean under ASan
}
