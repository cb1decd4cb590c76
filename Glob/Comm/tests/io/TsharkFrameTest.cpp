// A variable FT 1.2 frame built by the protocol, decoded by tshark's
// IEC 60870-5-101 dissector (the frame is carried in one TCP segment of a
// capture file). Skipped where tshark is not installed.
#include "Comm/VdEWProtocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Put16be(std::vector<unsigned char>& v, unsigned x)
{
    v.push_back(static_cast<unsigned char>(x >> 8));
    v.push_back(static_cast<unsigned char>(x));
}

void Put32le(std::vector<unsigned char>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A pcap file (link type raw IPv4) with one TCP segment holding `payload`.
std::vector<unsigned char> Capture(const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> tcp;
    Put16be(tcp, 40000);
    Put16be(tcp, 9999);
    for (int i = 0; i < 3; ++i)
        tcp.push_back(0);
    tcp.push_back(1); // sequence 1
    for (int i = 0; i < 4; ++i)
        tcp.push_back(0);
    tcp.push_back(0x50);
    tcp.push_back(0x18);
    Put16be(tcp, 65535);
    Put16be(tcp, 0);
    Put16be(tcp, 0);
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    std::vector<unsigned char> ip = {0x45, 0};
    Put16be(ip, static_cast<unsigned>(20 + tcp.size()));
    for (unsigned char b : {0, 0, 0, 0, 64, 6, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1})
        ip.push_back(b);
    ip.insert(ip.end(), tcp.begin(), tcp.end());
    std::vector<unsigned char> file;
    Put32le(file, 0xA1B2C3D4);
    file.push_back(2);
    file.push_back(0);
    file.push_back(4);
    file.push_back(0);
    Put32le(file, 0);
    Put32le(file, 0);
    Put32le(file, 65535);
    Put32le(file, 228); // raw IPv4
    Put32le(file, 0);
    Put32le(file, 0);
    Put32le(file, static_cast<uint32_t>(ip.size()));
    Put32le(file, static_cast<uint32_t>(ip.size()));
    file.insert(file.end(), ip.begin(), ip.end());
    return file;
}

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

} // namespace

TEST(TsharkFrame, VariableFrameDecodesAsIec101)
{
    if (std::system("command -v tshark > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    CVdEWProtocol p(nullptr, 49);
    // A single-point information ASDU (type 1, one object, cause 3,
    // common address 5, object address 1, value on).
    const unsigned char asdu[] = {0x01, 0x01, 0x03, 0x05, 0x01, 0x00, 0x01};
    uint64_t ctx = 0x53;
    unsigned char out[64];
    uint32_t len = 0;
    ASSERT_EQ(p.CreateTg(5, asdu, sizeof asdu, out, sizeof out, len, &ctx), 0u);
    ASSERT_EQ(len, 15u);

    auto dir = std::filesystem::temp_directory_path() / ("ft12-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "frame.pcap";
    auto bytes = Capture(std::vector<unsigned char>(out, out + len));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::string fields = RunCommand("tshark -r '" + file.string() +
                             "' -d tcp.port==9999,iec60870_101 -T fields -E separator=, "
                             "-e iec60870_101.header -e iec60870_101.length -e iec60870_101.ctrlfield "
                             "-e iec60870_101.linkaddr -e iec60870_101.checksum -e iec60870_101.stopchar "
                             "-e iec60870_asdu.typeid -e iec60870_asdu.addr -e _ws.expert 2>/dev/null");
    std::filesystem::remove_all(dir);
    // Start characters, L = 9, C = 0x53, A = 5, checksum over C, A and the
    // ASDU = 0x64, stop character; the ASDU of type 1 for address 5; no
    // expert complaints.
    EXPECT_EQ(fields, "0x68,0x68,9,0x53,5,0x64,0x16,1,5,\n");
}
