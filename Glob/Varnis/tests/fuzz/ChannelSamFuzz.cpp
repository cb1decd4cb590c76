// Samples files of any content beside a small data file: reading the
// channel never fails badly and allocates no more than the files hold.
#include "ChannelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string base = channelfuzz::Folder() + "/03010001";
    static const bool dat = [] {
        uint8_t bytes[20 + 512];
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        channelfuzz::WriteFile(base + ".Dat", bytes, sizeof bytes);
        return true;
    }();
    (void)dat;
    channelfuzz::WriteFile(base + ".Sam", data, size);
    channelfuzz::ReadChannel(base, size + 20 + 512);
    return 0;
}
