#pragma once
// A serial line of the operating system behind one interface: the termios
// device (TermiosLine) and, for tests, a line whose far end, breaks and line
// errors a test controls (FakeSerialLine.h).
//
// All calls give 0 or an errno value. Reads and writes never block; Fd() is
// the descriptor to poll for received bytes and for room to write.
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sys {

enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2 };
enum class SerialHandshake : uint8_t { None = 0, Software = 1, Hardware = 2 };

struct SerialSettings {
    uint32_t baud = 9600;
    uint8_t dataBits = 8;
    uint8_t stopBits = 1;
    SerialParity parity = SerialParity::None;
    SerialHandshake handshake = SerialHandshake::None;
};

// Counts of line events since the line was opened (or as the driver counts
// them; only differences matter).
struct SerialCounters {
    uint32_t breaks = 0;
    uint32_t frame = 0;
    uint32_t overrun = 0;
    uint32_t parity = 0;
    uint32_t bufOverrun = 0;
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Opens the device for exclusive use (EBUSY when another holder has it).
    virtual int Open(const std::string& path) = 0;
    // Applies speed, framing and handshake; the settings found at Open are
    // restored by Close.
    virtual int Configure(const SerialSettings& settings) = 0;
    virtual bool IsOpen() const = 0;
    virtual int Fd() const = 0;
    // 0 with `got` 0 when nothing is there; a line whose far end has gone
    // gives an error for which SerialHungUp is true.
    virtual int Read(void* buffer, size_t size, size_t& got) = 0;
    // The same, for a line a wait has just found readable: asks the line
    // only when the read itself brings nothing.
    virtual int ReadReady(void* buffer, size_t size, size_t& got) { return Read(buffer, size, got); }
    // EAGAIN-free: a full output queue gives 0 with `written` 0.
    virtual int Write(const void* data, size_t length, size_t& written) = 0;
    // Discards unsent (`tx`) and unread (`rx`) bytes.
    virtual int Purge(bool tx, bool rx) = 0;
    // Holds the line in the break state (on) or releases it.
    virtual int SetBreak(bool on) = 0;
    // ENOTTY when the driver keeps no counts (pseudo-terminals).
    virtual int GetCounters(SerialCounters& counters) = 0;
    // Lowers DTR and RTS (before the line is let go).
    virtual int DropModemLines() = 0;
    // Whether the far end has gone (poll reports a hang-up or an error).
    virtual bool HungUp() const = 0;
    virtual void Close() = 0;
    // While open: the device node's instance (sys::NodeInstanceKey), the
    // same under any of its names and new for a node made anew at its path;
    // empty where nothing tells it.
    virtual std::string Identity() const { return {}; }
};

// Whether a Read or Write error means that the far end has gone: end of file
// or a hang-up (EPIPE: a pty whose master was closed, an unplugged adapter),
// EIO (a write to a hung-up terminal), ENXIO, ENODEV.
bool SerialHungUp(int error);

// The termios device: opened with O_NOCTTY and O_NONBLOCK, made exclusive
// with TIOCEXCL and an flock on the device (which also holds for root, whom
// TIOCEXCL does not stop), raw mode with the given settings.
class TermiosLine final : public SerialLine {
public:
    TermiosLine();
    ~TermiosLine() override;
    TermiosLine(const TermiosLine&) = delete;
    TermiosLine& operator=(const TermiosLine&) = delete;

    int Open(const std::string& path) override;
    int Configure(const SerialSettings& settings) override;
    bool IsOpen() const override { return fd_ >= 0; }
    int Fd() const override { return fd_; }
    int Read(void* buffer, size_t size, size_t& got) override;
    int ReadReady(void* buffer, size_t size, size_t& got) override;
    int Write(const void* data, size_t length, size_t& written) override;
    int Purge(bool tx, bool rx) override;
    int SetBreak(bool on) override;
    int GetCounters(SerialCounters& counters) override;
    int DropModemLines() override;
    bool HungUp() const override;
    void Close() override;
    // The device number and when its node was made.
    std::string Identity() const override { return identity_; }

private:
    struct Saved; // the termios found at Open
    int fd_ = -1;
    std::string identity_;
    std::unique_ptr<Saved> saved_;
    // Cleared when the driver keeps no counts: not asked again until reopened.
    bool hasCounters_ = true;
};

// Sets the terminal `fd` raw with `settings` (as TermiosLine::Configure);
// EINVAL for settings that termios cannot express.
int ApplySerialSettings(int fd, const SerialSettings& settings);
// The name of the group that owns the device at `path` (the group a user
// must be in to open it), or its number; empty when the path cannot be read.
std::string DeviceGroupName(const std::string& path);

// Settings key that maps "COMn" names to device paths (machine root; value
// name "COMn" in upper case, value the path).
inline constexpr const char* kSerialPortsKey = "Software\\Valdrin\\Zel\\SerialPorts";
// The device path of a configured port name: a name that starts with "/" is
// the path; "COMn" (any case, a trailing ':' dropped, n from 1) is the
// path stored under kSerialPortsKey, else /dev/ttyS<n-1>; any other name is
// given back as it is.
std::string SerialDevicePath(std::string_view name);

} // namespace sys
