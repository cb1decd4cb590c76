#include "platform/sys/Profile.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Profile, ReadsLikeTheWindowsProfileFunctions)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    WriteFile(ini, "; comment\r\n[Logging]\r\n  enabled = 12abc \r\nLogFile = \"/tmp/x y.log\"\r\n"
                   "Quoted='a'\r\nMixed=\"b'\r\n[logging]\r\nEnabled=99\r\n[Trace]\r\nEnabled=-3\r\n"
                   "Empty=\r\nText=abc");
    EXPECT_EQ(sys::GetPrivateProfileInt("LOGGING", "Enabled", 7, ini), 12);
    EXPECT_EQ(sys::GetPrivateProfileString("Logging", "logfile", "", ini), "/tmp/x y.log");
    EXPECT_EQ(sys::GetPrivateProfileString("Logging", "Quoted", "", ini), "a");
    EXPECT_EQ(sys::GetPrivateProfileString("Logging", "Mixed", "", ini), "\"b'");
    EXPECT_EQ(sys::GetPrivateProfileInt("Trace", "Enabled", 7, ini), -3);
    EXPECT_EQ(sys::GetPrivateProfileInt("Trace", "Text", 7, ini), 0);
    EXPECT_EQ(sys::GetPrivateProfileInt("Trace", "Missing", 7, ini), 7);
    EXPECT_EQ(sys::GetPrivateProfileString("Trace", "Empty", "d", ini), "");
    EXPECT_EQ(sys::GetPrivateProfileString("Trace", "Missing", "d", ini), "d");
    EXPECT_EQ(sys::GetPrivateProfileString("Nope", "Enabled", "d", ini), "d");
    EXPECT_EQ(sys::GetPrivateProfileString("Trace", "Enabled", "d", dir / "missing.ini"), "d");
}

TEST(Profile, WritesKeepTheRestOfTheFile)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    WriteFile(ini, "[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(sys::WritePrivateProfileString("a", "X", "10", ini));
    ASSERT_TRUE(sys::WritePrivateProfileString("A", "z", "3", ini));
    ASSERT_TRUE(sys::WritePrivateProfileString("C", "w", "4", ini));
    ASSERT_TRUE(sys::WritePrivateProfileString("B", "y", nullptr, ini));
    EXPECT_EQ(ReadFile(ini), "[A]\r\nX=10\r\n; note\r\nz=3\r\n\r\n[B]\r\n[C]\r\nw=4\r\n");
    ASSERT_TRUE(sys::WritePrivateProfileString("B", nullptr, nullptr, ini));
    EXPECT_EQ(ReadFile(ini), "[A]\r\nX=10\r\n; note\r\nz=3\r\n\r\n[C]\r\nw=4\r\n");

    const std::string fresh = dir / "new.ini";
    ASSERT_TRUE(sys::WritePrivateProfileString("S", "k", "v", fresh));
    EXPECT_EQ(ReadFile(fresh), "[S]\r\nk=v\r\n");
    EXPECT_FALSE(sys::WritePrivateProfileString("S", "k", "v", dir / "no/such/dir.ini"));
}
