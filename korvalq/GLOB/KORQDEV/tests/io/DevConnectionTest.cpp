// Device-side connection settings: the device configuration file's
// section, the connection-settings file with the device's init-string
// bytes, the default password setting and the print lines, on real files.
#include "common/KorTestFiles.h"
#include "common/KorTestTree.h"

#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/conn/KorDevConnection.h"

#include "platform/sys/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace kortest;
using namespace kordev;

namespace {

// The machine settings in a directory of the test's own.
class ScopedMachineSettings {
public:
    explicit ScopedMachineSettings(const std::string& dir)
    {
        // The old value is copied before setenv runs, because the pointer from getenv need not
        // stay valid after a change to the environment.
        if (const char* old = std::getenv(sys::kMachineSettingsEnv))
            old_ = old;
        setenv(sys::kMachineSettingsEnv, dir.c_str(), 1);
    }
    // Puts the variable back as it was. One that was not set is removed again rather than left
    // empty, since the two are different states.
    ~ScopedMachineSettings()
    {
        if (old_)
            setenv(sys::kMachineSettingsEnv, old_->c_str(), 1);
        else
            unsetenv(sys::kMachineSettingsEnv);
    }
    ScopedMachineSettings(const ScopedMachineSettings&) = delete;
    ScopedMachineSettings& operator=(const ScopedMachineSettings&) = delete;

private:
    // Empty if the variable was not set before.
    std::optional<std::string> old_;
};

// A root that describes the device.
class DescribedRoot : public RootCtr, public DeviceDescription {
public:
    using RootCtr::RootCtr;
    std::string GetDescription() override { return "Umspannwerk Nord"; }
};

class DevConnectionTest : public ::testing::Test {
protected:
    // The connection takes its default password from the machine settings, so it is initialized
    // only when the fixture's own settings directory is in force.
    void SetUp() override { conn.Initialize(); }
    std::string File(const std::string& name, const std::string& text = {}) { return files.File(name, text); }
    static std::string Bytes(const std::string& path) { return TempFiles::Bytes(path); }
    static std::string Read(const std::string& path, const char* section, const char* key)
    {
        return TempFiles::Value(path, section, key);
    }
    static std::vector<std::string> Lines(KorDevConnection& c) { return PrintedLines(c); }
    // Gives the stored values for writing, so that a test can change them without a file or a
    // dialog. The cast relies on the connection's data being a KorCfgDevConnection.
    KorDevConnectionValues& Stored() { return *static_cast<KorCfgDevConnection*>(conn.GetCfgData())->Values(); }

    TempFiles files;
    // The order of the members matters: the path comes from files above, and the variable must
    // point there before the connection below is made. On the way out the connection goes first.
    ScopedMachineSettings settings{files.Path("settings")};
    XCfgManager manager;
    KorDevConnection conn{&manager};
};

} // namespace

TEST_F(DevConnectionTest, NewStorageDefaultsAndNoPageInTheFrame)
{
    EXPECT_EQ(conn.Values().Password, "39207146");
    EXPECT_EQ(conn.Values().Interface, "RS232");
    EXPECT_EQ(conn.Values().MaxBlockSize, 512);
    EXPECT_EQ(conn.Values().ModemInitString, "HSB6E6J0X1T6=0^A");
    EXPECT_EQ(conn.Values().DirectCableConnection, 1);
    EXPECT_EQ(conn.Values().AutomaticSwitchToProfibus, 1);
    EXPECT_EQ(conn.GetBaudrate(), 9600u);
    EXPECT_EQ(conn.IsConfigurable(), 0);
    EXPECT_EQ(conn.GetCfgData()->GetName(), "KorCfgDevConnection");
}

TEST_F(DevConnectionTest, DeviceInitStringBytesReadAsCaretTextsAndWriteBackTheSameBytes)
{
    // The device marks control characters by the top bit: 0x8D is 0x0D + 0x80, the carriage return
    // written as ^M, and 0x8A is 0x0A + 0x80, the line feed written as ^J. So AT, 8D, 8A, Z, 8D
    // reads as AT^M^JZ^M.
    const std::string in = File("in", "[Settings]\r\nModemInitString=AT\x8D\x8AZ\x8D\r\nBaudrate=19200\r\n");
    conn.ReadCommParams(in);
    EXPECT_EQ(conn.Values().ModemInitString, "AT^M^JZ^M");
    EXPECT_EQ(conn.GetBaudrate(), 19200u);
    const std::string out = File("out");
    ASSERT_TRUE(conn.MakeCommParams(out));
    EXPECT_NE(Bytes(out).find("ModemInitString=AT\x8D\x8AZ\x8D\r\n"), std::string::npos) << Bytes(out);
    const std::vector<std::string> keys = {"Password", "ModemInitString", "MaxBlockSize", "DirectCableConnection",
                                           "AutomaticSwitchToProfibus", "Baudrate", "Interface"};
    size_t at = 0;
    for (const auto& key : keys) {
        // The line feed in front makes the search hit only whole key names at the start of a line.
        // Each key must stand after the one before it, so this loop fixes the order of the keys in
        // the file.
        const size_t next = Bytes(out).find("\n" + key + "=");
        ASSERT_NE(next, std::string::npos) << key;
        EXPECT_GT(next + 1, at) << key;
        at = next + 1;
    }
}

TEST_F(DevConnectionTest, MissingInitStringIsEmptyFromTheDeviceAndBuiltInFromTheConfigurationFile)
{
    // Only the init string becomes empty when its key is missing; interface and block size fall
    // back to their defaults.
    conn.ReadCommParams(File("settings", "[Settings]\r\nPassword=1234\r\n"));
    EXPECT_EQ(conn.Values().ModemInitString, "");
    EXPECT_EQ(conn.Values().Password, "1234");
    EXPECT_EQ(conn.Values().Interface, "RS232");
    EXPECT_EQ(conn.Values().MaxBlockSize, 512);

    conn.Import(File("kqd", "[KorDevConnection]\r\nInterface=RS485\r\n"));
    EXPECT_EQ(conn.Values().ModemInitString, "HSB6E6J0X1T6=0^A");
    EXPECT_EQ(conn.Values().Interface, "RS485");
    // The import does not keep the 1234 read before: a missing password key gives the default
    // again.
    EXPECT_EQ(conn.Values().Password, "39207146");
}

TEST_F(DevConnectionTest, ConfigurationFileRoundTripKeepsTheCaretTexts)
{
    Stored().ModemInitString = "ATZ^M";
    Stored().Password = "geheim";
    // The largest 32-bit value, which would turn negative if it went through a signed number on
    // its way to the file or back.
    Stored().Baudrate = 4294967295u;
    const std::string kqd = File("kqd");
    ASSERT_EQ(conn.Export(kqd), 1);
    // The configuration file keeps the caret text as it is; the change to device bytes belongs to
    // MakeCommParams alone.
    EXPECT_EQ(Read(kqd, "KorDevConnection", "ModemInitString"), "ATZ^M");
    EXPECT_EQ(Read(kqd, "KorDevConnection", "Baudrate"), "4294967295");
    // A second connection reads the file, so the values checked cannot be left over from the
    // first.
    KorDevConnection other(&manager);
    other.Initialize();
    other.Import(kqd);
    EXPECT_EQ(other.Values().ModemInitString, "ATZ^M");
    EXPECT_EQ(other.Values().Password, "geheim");
    EXPECT_EQ(other.GetBaudrate(), 4294967295u);
    // The directory does not exist, so both writers must report the failure, one with 0 and the
    // other with false.
    EXPECT_EQ(conn.Export(files.Path("missing/out.kqd")), 0);
    EXPECT_FALSE(conn.MakeCommParams(files.Path("missing/out.ini")));
}

TEST_F(DevConnectionTest, DefaultPasswordComesFromTheSetting)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kDevSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetSecret(kDefaultPasswordValue, "7777"));
    EXPECT_EQ(DefaultDevicePassword(), "7777");
    // The fixture's connection was initialized before the setting existed, so a new one is needed
    // to pick it up. Both kinds of file lack the password key here and must fall back to the
    // setting, not to the built-in password.
    KorDevConnection fresh(&manager);
    fresh.Initialize();
    EXPECT_EQ(fresh.Values().Password, "7777");
    fresh.ReadCommParams(File("settings", "[Settings]\r\nBaudrate=1200\r\n"));
    EXPECT_EQ(fresh.Values().Password, "7777");
    fresh.Import(File("kqd", "[KorDevConnection]\r\nBaudrate=1200\r\n"));
    EXPECT_EQ(fresh.Values().Password, "7777");
    // Without the setting the built-in password applies again.
    ASSERT_TRUE(key->DeleteValue(kDefaultPasswordValue));
    EXPECT_EQ(DefaultDevicePassword(), "39207146");
}

TEST_F(DevConnectionTest, PrintLinesByInterface)
{
    // These four lines come first whatever the interface. The address is empty because this
    // connection has no root that describes the device.
    const std::vector<std::string> head = {"Geräteverbindung:", "  Gerätekennwort\t:\t********",
                                           "  Geräteadresse\t:\t", "  maximale Telegrammlänge\t:\t512 Bytes"};
    auto expect = [&](std::vector<std::string> tail) {
        std::vector<std::string> lines = head;
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    EXPECT_EQ(Lines(conn), expect({"  Geräteanschluß\t:\tRS232", "  Baudrate\t:\t9600",
                                   "  Anschlußart\t:\tDirektverbindung"}));
    // The init string is printed only for a modem, and in its caret form.
    Stored().DirectCableConnection = 0;
    EXPECT_EQ(Lines(conn), expect({"  Geräteanschluß\t:\tRS232", "  Baudrate\t:\t9600", "  Anschlußart\t:\tModem",
                                   "  Modem-Initstring\t:\tHSB6E6J0X1T6=0^A"}));
    // The interface is compared with its case, so "rs232" counts neither as RS232 nor as RS485 and
    // gets no further lines.
    Stored().Interface = "rs232";
    EXPECT_EQ(Lines(conn), expect({"  Geräteanschluß\t:\trs232"}));
    Stored().Interface = "RS485";
    EXPECT_EQ(Lines(conn), expect({"  Geräteanschluß\t:\tRS485", "  Automatisch auf Profibus umschalten\t:\tJa"}));
    // The baud rate is printed for RS485 only when the automatic switch to Profibus is off.
    Stored().AutomaticSwitchToProfibus = 0;
    EXPECT_EQ(Lines(conn), expect({"  Geräteanschluß\t:\tRS485", "  Automatisch auf Profibus umschalten\t:\tNein",
                                   "  Baudrate\t:\t9600"}));
}

TEST_F(DevConnectionTest, PrintLinesMaskEveryCharacterAndShowTheDeviceDescription)
{
    DescribedRoot root(&manager);
    auto c = std::make_unique<KorDevConnection>(&manager);
    // The plain pointer is taken before the move, since c is null once the root owns the
    // connection.
    KorDevConnection* child = c.get();
    root.Add(std::move(c));
    root.Initialize();
    // Three characters must give three stars, with the umlaut counting as one.
    static_cast<KorCfgDevConnection*>(child->GetCfgData())->Values()->Password = "äb1";
    const auto lines = Lines(*child);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  Gerätekennwort\t:\t***");
    EXPECT_EQ(lines[2], "  Geräteadresse\t:\tUmspannwerk Nord");
}

TEST(InitStringConversion, EveryOccurrenceIsReplaced)
{
    // Only a caret followed by M or J is replaced. In ^^MJ the first caret stays, ^M becomes 8D
    // and the J without a caret stays a letter.
    EXPECT_EQ(InitStringToDevice("^M^J^M^^MJ"), "\x8D\x8A\x8D^\x8DJ");
    EXPECT_EQ(InitStringFromDevice("\x8D\x8A\x8A"), "^M^J^J");
    EXPECT_EQ(InitStringFromDevice(InitStringToDevice("AT&F^M")), "AT&F^M");
}
