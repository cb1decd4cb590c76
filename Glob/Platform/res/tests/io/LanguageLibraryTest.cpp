// The chain with a real language resource library next to a module.
#include "platform/res/ResourceChain.h"
#include "platform/sys/Module.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

extern "C" bool InitResTestModule(const char* code, const char* modulePath);

namespace {

using res::ResourceChain;
namespace fs = std::filesystem;

// The directory is looked up from the address of InitResTestModule, so the tests do not rely on
// the working directory.
std::string BinDir()
{
    return sys::ModuleDirOf(reinterpret_cast<const void*>(&InitResTestModule));
}

// The chain is one object for the whole process. Clearing it at both ends keeps the tests apart,
// and the destructor runs even when an ASSERT leaves the test early.
struct ChainReset {
    ChainReset() { ResourceChain::Instance().Clear(); }
    ~ChainReset() { ResourceChain::Instance().Clear(); }
};

} // namespace

TEST(LanguageLibrary, PresentLibraryAnswersFirstMissingOneIsSilent)
{
    ChainReset reset;
    auto& chain = ResourceChain::Instance();
    ASSERT_TRUE(fs::exists(BinDir() + "/ResTestModuleUK.so"));

    // The capture spans both registrations, the one that finds its library and the one that does
    // not, so output from either would show up at the end.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(InitResTestModule("UK", nullptr));
    EXPECT_TRUE(chain.HasLanguageLibrary("ResTestModule"));
    EXPECT_EQ(chain.LoadString(100), "Cancel");
    // What the language library lacks comes from the built-in table.
    EXPECT_EQ(chain.LoadString(101), "Nur deutsch: Größe");
    EXPECT_EQ(chain.FindDialog(200)->caption, "Test dialog");

    // Registering the same name again replaces the entry, so string 100 changes from the UK text
    // to the built-in one.
    ASSERT_TRUE(InitResTestModule("FR", nullptr)); // no ResTestModuleFR.so
    EXPECT_FALSE(chain.HasLanguageLibrary("ResTestModule"));
    EXPECT_EQ(chain.LoadString(100), "Abbrechen");
    EXPECT_EQ(chain.FindDialog(200)->caption, "Testdialog");
    EXPECT_EQ(chain.FindDialog(200)->controls.size(), 13u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LanguageLibrary, InvalidCodeNeverReachesTheFileSystem)
{
    ChainReset reset;
    testsupport::TempDir dir;
    // A library that a code of "/x" would name: <dir>/Mod + "/x" + ".so".
    fs::create_directory(dir / "Mod");
    // Both copies come from a loadable library, so it is the code "/x" that has to keep the first
    // registration from getting one.
    fs::copy_file(BinDir() + "/ResTestModuleUK.so", dir / "Mod/x.so");
    fs::copy_file(BinDir() + "/ResTestModuleUK.so", dir / "ModUK.so");
    // Mod.so itself is not created; its path merely serves to form the library names.
    const std::string module = dir / "Mod.so";

    ASSERT_TRUE(InitResTestModule("/x", module.c_str()));
    EXPECT_FALSE(ResourceChain::Instance().HasLanguageLibrary("ResTestModule"));
    EXPECT_EQ(ResourceChain::Instance().LoadString(100), "Abbrechen");

    ASSERT_TRUE(InitResTestModule("UK", module.c_str()));
    EXPECT_TRUE(ResourceChain::Instance().HasLanguageLibrary("ResTestModule"));
    EXPECT_EQ(ResourceChain::Instance().LoadString(100), "Cancel");
}

TEST(LanguageLibrary, FileThatIsNoLanguageLibraryIsIgnored)
{
    ChainReset reset;
    testsupport::TempDir dir;
    // A regular file passes the stat check in Load, so it is dlopen that has to refuse it, without
    // any output.
    testsupport::WriteFile(dir / "ModUK.so", "not a library");
    const std::string module = dir / "Mod.so";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(InitResTestModule("UK", module.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(ResourceChain::Instance().HasLanguageLibrary("ResTestModule"));
    EXPECT_EQ(ResourceChain::Instance().LoadString(100), "Abbrechen");
}

TEST(LanguageLibrary, BuiltInBitmapAndData)
{
    ChainReset reset;
    ASSERT_TRUE(InitResTestModule("GR", nullptr));
    auto bmp = ResourceChain::Instance().FindBitmap(132);
    ASSERT_TRUE(bmp);
    // Asserted first because the next lines index into bytes; they look for the "BM" signature of
    // a bitmap file.
    ASSERT_GT(bmp->bytes.size(), 54u);
    EXPECT_EQ(bmp->bytes[0], 'B');
    EXPECT_EQ(bmp->bytes[1], 'M');
    auto data = ResourceChain::Instance().FindData("RCDATA", 300);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "raw bytes");
}
