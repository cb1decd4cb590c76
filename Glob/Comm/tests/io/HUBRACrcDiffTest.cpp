// The concentrator's CRC against python3-crcmod's CRC-16/KERMIT on random
// inputs: no public dissector knows these frames, so a CRC library checks us.
#include "Comm/HUBRAProtocol.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks HUBRAStuff::CalcCRC against an independent CRC library by letting both work on the same
// 200 random inputs. The test writes each input to a numbered file in a temporary directory, and
// RunCommand starts a Python script that prints one checksum per file in index order. The output
// is then compared line by line. RunCommand yields an empty string when the pipe cannot be opened
// and drops the exit status, so a run that failed shows only as too few lines.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

} // namespace

TEST(HubraCrcDiff, RandomInputsAgreeWithCrcmodKermit)
{
    testsupport::TempDir dir;
    // The fixed seed gives the same inputs on every run, so a reported input number can be
    // reproduced.
    std::mt19937 rng(4711);
    std::vector<std::vector<unsigned char>> inputs;
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 2999, so an empty input is possible too.
        std::vector<unsigned char> bytes(rng() % 3000);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        inputs.push_back(std::move(bytes));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::ofstream out(dir / ("in" + std::to_string(i)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
    }
    const std::string script =
        "import crcmod.predefined, sys\n"
        "f = crcmod.predefined.mkCrcFun('kermit')\n"
        "for i in range(int(sys.argv[2])):\n"
        "    print('%04X' % f(open('%s/in%d' % (sys.argv[1], i), 'rb').read()))\n";
    {
        // The block closes the script, and so flushes it, before Python is started on it.
        std::ofstream py(dir / "crc.py");
        py << script;
    }
    const std::string got = RunCommand("/usr/bin/python3 '" + dir / "crc.py" + "' '" + dir.Path() + "' " +
                                       std::to_string(inputs.size()));
    std::istringstream lines(got);
    std::string line;
    size_t i = 0;
    // A line that is missing ends the loop early and leaves i short of 200, which the check after
    // the loop reports.
    for (; std::getline(lines, line) && i < inputs.size(); ++i) {
        char mine[8];
        std::snprintf(mine, sizeof mine, "%04X",
                      HUBRAStuff::CalcCRC(inputs[i].data(), static_cast<uint32_t>(inputs[i].size())));
        EXPECT_EQ(line, mine) << "input " << i << " of " << inputs[i].size() << " bytes";
    }
    EXPECT_EQ(i, inputs.size()) << "crcmod answered every input (scripts/deps.sh installs python3-crcmod)";
}
