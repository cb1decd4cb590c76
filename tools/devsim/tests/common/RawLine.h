#pragma once
// A test's end of the simulator's pty: raw telegrams out, whole answers in.
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "devsim/Telegram.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace devsim::test {

// Opens `path` raw; -1 on failure.
int OpenRaw(const std::string& path);

class RawLine {
public:
    explicit RawLine(const std::string& path);
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Sends `object` to `address` as one telegram.
    bool Send(const std::string& object, uint8_t address = 1);
    // The next whole answer within `ms`; nullopt on time-out, hang-up or error.
    std::optional<Telegram> Receive(int ms = 2000);
    // Send, then the answer's object ("" when none came).
    std::string Ask(const std::string& object, uint8_t address = 1, int ms = 2000);

private:
    int fd_ = -1;
    TelegramParser parser_;
};

// A device at address 1 served on a pty, and the raw far end of the line.
struct ServedDevice {
    Device device{1};
    Simulator sim{device};
    std::string path;
    std::optional<RawLine> line;

    // Starts the pty and opens the line; false on failure.
    bool Start();
    DeviceModel& Model() { return device.Model(); }
};

// A fixture with a served device and its line.
class OnAPty : public ::testing::Test {
protected:
    ServedDevice served;
    RawLine* line = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(served.Start());
        line = &*served.line;
    }
    DeviceModel& Model() { return served.Model(); }
};

// A file fetched with "XS" and "XR" requests.
struct Fetched {
    std::string header;              // answer to "XS"
    std::vector<std::string> blocks; // the "xD" answers
    std::string data;                // their data
    std::string last;                // the answer that ended it ("xE0000" when all went well)
};
Fetched FetchFile(RawLine& line, int kind, uint8_t address = 1);

// Objects of a file sent as `kind` in blocks of `perBlock` data bytes.
std::vector<std::string> SendObjects(int kind, const std::string& data, size_t perBlock);
// Sends each object and collects the answers (stops at the first missing one).
std::vector<std::string> AskAll(RawLine& line, const std::vector<std::string>& objects);

} // namespace devsim::test
