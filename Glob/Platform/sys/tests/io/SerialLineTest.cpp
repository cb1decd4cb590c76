// The termios line against real pseudo-terminals, the termios it builds, and
// the mapping of COM names.
#include "platform/sys/FakeSerialLine.h"
#include "platform/sys/FdIo.h"
#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"

#include "Termios.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include "testsupport/Pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using sys::SerialHandshake;
using sys::SerialParity;
using sys::SerialSettings;

namespace {

using testsupport::Pty;

// Waits up to ms for input and then reads once, at most 256 bytes. A timeout, an error and a
// closed far end all give an empty string. The string is built with its length, so 0 bytes within
// the data survive.
std::string ReadSome(int fd, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return {};
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST(SerialTermios, SettingsGiveTheirFlags)
{
    struct Case {
        SerialSettings s;
        tcflag_t size;
        bool stop2, parenb, parodd, crtscts, xonxoff;
        speed_t speed;
    } cases[] = {
        {{9600, 8, 1, SerialParity::None, SerialHandshake::None}, CS8, false, false, false, false, false, B9600},
        {{19200, 7, 2, SerialParity::Even, SerialHandshake::None}, CS7, true, true, false, false, false, B19200},
        {{1200, 7, 1, SerialParity::Odd, SerialHandshake::Hardware}, CS7, false, true, true, true, false, B1200},
        {{115200, 8, 2, SerialParity::None, SerialHandshake::Software}, CS8, true, false, false, false, true, B115200},
    };
    for (const Case& c : cases) {
        termios t{};
        // These flags are set on purpose: MakeTermios has to clear them. Starting from zero, the
        // raw checks below would pass even if it left the local, input and output flags alone.
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_iflag = ICRNL | IGNBRK | BRKINT;
        t.c_oflag = OPOST;
        ASSERT_EQ(sys::MakeTermios(c.s, t), 0);
        SCOPED_TRACE(c.s.baud);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop2);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parenb) << "parity is checked on input";
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        // True only with both bits set: software handshake must stop our sending on XOFF and also
        // send XOFF when input fills up.
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonxoff);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
        EXPECT_EQ(t.c_iflag & (ICRNL | IGNBRK | BRKINT), 0u) << "a break reads as a byte";
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_TRUE(t.c_cflag & CREAD);
    }
    termios t{};
    // One field is wrong in each call: the speed 12345, then 9 data bits, then 3 stop bits. Parity
    // and handshake are left to their defaults.
    EXPECT_EQ(sys::MakeTermios({12345, 8, 1}, t), EINVAL) << "no such speed";
    EXPECT_EQ(sys::MakeTermios({9600, 9, 1}, t), EINVAL);
    EXPECT_EQ(sys::MakeTermios({9600, 8, 3}, t), EINVAL);
}

TEST(SerialTermios, PtyKeepsStopBitsHandshakeAndSpeed)
{
    // The pty driver forces CS8 without parity whatever is set; what it
    // keeps is read back here. (A real UART keeps all; see the next test.)
    Pty pty;
    sys::TermiosLine line;
    ASSERT_EQ(line.Open(pty.path), 0);
    ASSERT_EQ(line.Configure({19200, 7, 2, SerialParity::Even, SerialHandshake::Hardware}), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(line.Fd(), &t), 0);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

TEST(SerialTermios, RealDeviceReadsBackFraming)
{
    const char* dev = std::getenv("ZEL_TEST_SERIAL_DEVICE");
    if (!dev || !*dev)
        GTEST_SKIP() << "set ZEL_TEST_SERIAL_DEVICE to a UART to read back data bits and parity";
    sys::TermiosLine line;
    ASSERT_EQ(line.Open(dev), 0);
    ASSERT_EQ(line.Configure({9600, 7, 2, SerialParity::Even, SerialHandshake::Hardware}), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(line.Fd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & PARODD);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

TEST(SerialLine, BytesBothWaysWithoutBlocking)
{
    Pty pty;
    sys::TermiosLine line;
    ASSERT_EQ(line.Open(pty.path), 0);
    ASSERT_EQ(line.Configure({9600, 8, 1}), 0);
    char buf[64];
    size_t got = 7;
    EXPECT_EQ(line.Read(buf, sizeof buf, got), 0);
    EXPECT_EQ(got, 0u) << "nothing there: at once with nothing";
    size_t written = 0;
    // Nine bytes: 02, the five of hello, CR, LF and 03. With output processing on, the terminal
    // could turn LF into CR LF and the far end would read ten.
    ASSERT_EQ(line.Write("\x02hello\r\n\x03", 9, written), 0);
    EXPECT_EQ(written, 9u);
    EXPECT_EQ(ReadSome(pty.master), std::string("\x02hello\r\n\x03")) << "no output processing";
    // 11 and 13 are XON and XOFF. With IXON they would be swallowed as flow control, and with
    // ICRNL the CR would arrive as LF; all four bytes must come through.
    ASSERT_EQ(write(pty.master, "\x11x\r\x13", 4), 4);
    pollfd p{line.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ASSERT_EQ(line.Read(buf, sizeof buf, got), 0);
    EXPECT_EQ(std::string(buf, got), "\x11x\r\x13") << "raw input, XON/XOFF are data without handshake";
}

TEST(SerialLine, ReadNowOnARawTerminalWaitsForNothingAndSeesTheHangUp)
{
    // A raw terminal reads 0 bytes when nothing is there: not end of file.
    Pty pty;
    sys::TermiosLine line;
    ASSERT_EQ(line.Open(pty.path), 0);
    ASSERT_EQ(line.Configure({9600, 8, 1}), 0);
    char buf[64];
    size_t got = 7;
    EXPECT_EQ(sys::ReadNow(line.Fd(), buf, sizeof buf, got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(write(pty.master, "ab", 2), 2);
    pollfd p{line.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(sys::ReadNow(line.Fd(), buf, sizeof buf, got), 0);
    EXPECT_EQ(std::string(buf, got), "ab");
    // Closing the master hangs up the slave. The descriptor's number is replaced by -1 since the
    // system may hand the same number to another file.
    close(pty.master);
    pty.master = -1;
    // Now the read must fail with a hang-up error; success with 0 bytes would look just like the
    // quiet line at the start. got must drop from 2 to 0.
    int error = sys::ReadNow(line.Fd(), buf, sizeof buf, got);
    EXPECT_TRUE(sys::SerialHungUp(error)) << error;
    EXPECT_EQ(got, 0u);
}

TEST(SerialLine, PurgeDropsUnreadBytes)
{
    Pty pty;
    sys::TermiosLine line;
    ASSERT_EQ(line.Open(pty.path), 0);
    ASSERT_EQ(line.Configure({9600, 8, 1}), 0);
    ASSERT_EQ(write(pty.master, "old", 3), 3);
    // Waits for "old" to be in the input queue. A purge that ran before the bytes came would drop
    // nothing, and the read could find them.
    pollfd p{line.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(line.Purge(true, true), 0);
    char buf[8];
    size_t got = 0;
    EXPECT_EQ(line.Read(buf, sizeof buf, got), 0);
    EXPECT_EQ(got, 0u);
}

TEST(SerialLine, ExclusiveAndMissingDevices)
{
    Pty pty;
    sys::TermiosLine first;
    ASSERT_EQ(first.Open(pty.path), 0);
    sys::TermiosLine second;
    EXPECT_EQ(second.Open(pty.path), EBUSY) << "one holder at a time, also for root";
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Open(pty.path), EALREADY);
    first.Close();
    EXPECT_EQ(second.Open(pty.path), 0) << "free again after close";

    testsupport::TempDir dir;
    sys::TermiosLine missing;
    EXPECT_EQ(missing.Open(dir / "ttyNone"), ENOENT);
    testsupport::WriteFile(dir / "plain", "x");
    EXPECT_EQ(missing.Open(dir / "plain"), ENOTTY) << "not a terminal";
    EXPECT_FALSE(missing.IsOpen());
}

TEST(SerialLine, CloseRestoresTheSettingsFoundAtOpen)
{
    Pty pty;
    termios before{};
    // The slave descriptor names the same terminal as the line, so it sees the line's changes and
    // can still be asked once the line is gone.
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // Canonical mode must be on at the start, or switching it off and back would prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        sys::TermiosLine line;
        ASSERT_EQ(line.Open(pty.path), 0);
        ASSERT_EQ(line.Configure({38400, 8, 2, SerialParity::None, SerialHandshake::Hardware}), 0);
        termios during{};
        ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
        EXPECT_FALSE(during.c_lflag & ICANON);
        line.DropModemLines(); // ptys may refuse; the close goes on
    } // destructor closes
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(SerialLine, PtyHasNoCountersAndClosedLineRefuses)
{
    Pty pty;
    sys::TermiosLine line;
    sys::SerialCounters c;
    char buf[4];
    size_t n = 0;
    // The line has not been opened yet, so these five calls must give EBADF. After Open the
    // counters still fail, but which error they give is left open.
    EXPECT_EQ(line.GetCounters(c), EBADF);
    EXPECT_EQ(line.Read(buf, 4, n), EBADF);
    EXPECT_EQ(line.Write("x", 1, n), EBADF);
    EXPECT_EQ(line.SetBreak(true), EBADF);
    EXPECT_EQ(line.Configure({}), EBADF);
    ASSERT_EQ(line.Open(pty.path), 0);
    EXPECT_NE(line.GetCounters(c), 0) << "ptys keep no line counts";
}

TEST(SerialLine, FakeLineCountsInjectedEventsAndTraces)
{
    sys::FakeSerialLine line;
    // The forced error lasts until it is set back to 0. The failed open leaves no entry in the
    // trace, which lists one open at the end.
    line.SetOpenError(ENOENT);
    EXPECT_EQ(line.Open("/dev/ttyS9"), ENOENT);
    line.SetOpenError(0);
    ASSERT_EQ(line.Open("/dev/ttyS9"), 0);
    EXPECT_EQ(line.Configure({9600, 7, 2, SerialParity::Even}), 0);
    // The refused settings are not kept: LastSettings still has the 7 data bits of the call
    // before, and the trace holds a single config.
    EXPECT_EQ(line.Configure({12345, 8, 1}), EINVAL) << "checked like the real line";
    EXPECT_EQ(line.LastSettings().dataBits, 7);
    line.SetBreak(true);
    line.SetBreak(false);
    size_t written = 0;
    ASSERT_EQ(line.Write("\x02\x10\x00\x03", 4, written), 0);
    EXPECT_EQ(ReadSome(line.PeerFd()), std::string("\x02\x10\x00\x03", 4));
    // Each of the two injected events raises its own counter by one and puts a 0 byte into the
    // input, so two bytes are there to read.
    line.InjectBreak();
    line.InjectFrameError();
    sys::SerialCounters c;
    ASSERT_EQ(line.GetCounters(c), 0);
    EXPECT_EQ(c.breaks, 1u);
    EXPECT_EQ(c.frame, 1u);
    char buf[8];
    size_t got = 0;
    pollfd p{line.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ASSERT_EQ(line.Read(buf, sizeof buf, got), 0);
    EXPECT_EQ(std::string(buf, got), std::string("\0\0", 2)) << "a break reads as a 0 byte";
    line.Close();
    std::vector<std::string> expected{"open /dev/ttyS9", "config", "break on", "break off", "tx 02 10 00 03", "close"};
    EXPECT_EQ(line.Trace(), expected);
}

TEST(SerialDevicePath, NamesMapToPaths)
{
    testsupport::TempDir dir;
    // Machine settings come from the empty directory, so port names mapped on the computer running
    // the test cannot change the results.
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, dir.Path().c_str());
    // COMn becomes /dev/ttyS(n-1), in either case of letters and with or without the colon: com3:
    // gives ttyS2. COM0 would give -1 and is returned as it stands, like names without a number; a
    // full path stays even if it ends in COM1.
    struct Case {
        const char* name;
        const char* path;
    } plain[] = {
        {"COM1", "/dev/ttyS0"},   {"com3:", "/dev/ttyS2"}, {"COM12", "/dev/ttyS11"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"/dev/pts/COM1", "/dev/pts/COM1"},
        {"COM0", "COM0"},         {"COMX", "COMX"},       {"ttyACM0", "ttyACM0"}, {"COM", "COM"},
    };
    for (const Case& c : plain)
        EXPECT_EQ(sys::SerialDevicePath(c.name), c.path) << c.name;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, sys::kSerialPortsKey);
    ASSERT_TRUE(key);
    // A stored value goes before the numbering rule. COM03 and com3: both find the entry for COM3;
    // COM4 has none and still gets 4 - 1, which is ttyS3.
    ASSERT_TRUE(key->SetString("COM3", "/dev/ttyUSB1"));
    EXPECT_EQ(sys::SerialDevicePath("com3:"), "/dev/ttyUSB1");
    EXPECT_EQ(sys::SerialDevicePath("COM03"), "/dev/ttyUSB1") << "the number counts";
    EXPECT_EQ(sys::SerialDevicePath("COM4"), "/dev/ttyS3");
}

TEST(SerialLine, FarEndGoneIsAnErrorNotAnEmptyRead)
{
    // The far end of a line goes: a pty's master is closed (which hangs up
    // the slave), a tty is hung up (an unplugged adapter), the fake's far
    // end is closed. Bytes that came before are read first where the line
    // keeps them; then every read gives an error that counts as a hang-up,
    // never 0 bytes with success.
    Pty closedMaster;
    Pty hungUp;
    // ASSERT cannot be used here, as it returns without a value and the lambda has to return the
    // line.
    auto termios = [](const Pty& pty) {
        auto line = std::make_unique<sys::TermiosLine>();
        EXPECT_EQ(line->Open(pty.path), 0);
        EXPECT_EQ(line->Configure({9600, 8, 1}), 0);
        return line;
    };
    auto fake = std::make_unique<sys::FakeSerialLine>();
    ASSERT_EQ(fake->Open("/dev/ttyS9"), 0);
    // Taken before fake is moved into the table, since the pointer is empty afterwards. The object
    // itself lives on in the table's entry.
    sys::FakeSerialLine* fakeLine = fake.get();
    struct Case {
        const char* how;
        std::unique_ptr<sys::SerialLine> line;
        int peer;
        // leave makes the far end go and returns false where the system does not allow it.
        // keepsBytes tells whether data that came before can still be read.
        std::function<bool()> leave;
        bool keepsBytes;
    };
    Case cases[] = {
        {"pty master closed", termios(closedMaster), closedMaster.master,
         [&] {
             close(closedMaster.master);
             closedMaster.master = -1;
             return true;
         },
         false},
        {"tty hung up", termios(hungUp), hungUp.master, [&] { return ioctl(hungUp.slave, TIOCVHANGUP) == 0; }, false},
        {"fake far end closed", std::move(fake), fakeLine->PeerFd(),
         [&] {
             fakeLine->HangUp();
             return true;
         },
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.how);
        char buf[16];
        size_t got = 9;
        EXPECT_EQ(c.line->Read(buf, sizeof buf, got), 0);
        EXPECT_EQ(got, 0u);
        EXPECT_FALSE(c.line->HungUp());
        // Left unread on purpose, and polled for, so that there is something to lose or keep when
        // the far end goes.
        ASSERT_EQ(write(c.peer, "bye", 3), 3);
        pollfd p{c.line->Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        if (!c.leave()) {
            ADD_FAILURE() << "cannot hang up here: " << std::strerror(errno) << " (needs CAP_SYS_ADMIN)";
            continue;
        }
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_TRUE(p.revents & POLLHUP) << p.revents;
        EXPECT_TRUE(c.line->HungUp());
        // HungUp is already true while bytes still wait, so a caller that wants them must read the
        // rest before giving the line up.
        if (c.keepsBytes) {
            ASSERT_EQ(c.line->Read(buf, sizeof buf, got), 0);
            EXPECT_EQ(std::string(buf, got), "bye");
        }
        // Twice, because the hang-up has to last: a second read must not turn into an empty
        // success.
        for (int i = 0; i < 2; ++i) {
            int error = c.line->Read(buf, sizeof buf, got);
            EXPECT_TRUE(sys::SerialHungUp(error)) << error;
            EXPECT_EQ(got, 0u);
        }
    }
}
