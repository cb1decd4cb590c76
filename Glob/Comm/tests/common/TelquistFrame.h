#pragma once
// Telquist telegrams as the protocol itself frames them, for tests.
#include "Comm/TelquistProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace commtest {

// `payload` framed by protocol `id` (16, 17 or 18); with the check field
// unless `check` is false.
inline std::string TelquistFrame(int id, const std::string& payload, bool check = true)
{
    TelquistInternas::CTelquistProtocol p(nullptr, id);
    std::string out(payload.size() + p.NrOfFramingBytes(), '\0');
    uint32_t length = 0;
    uint64_t option = check ? TelquistInternas::kOptCheckField : 0;
    EXPECT_EQ(p.CreateTg(0, reinterpret_cast<const unsigned char*>(payload.data()),
                         static_cast<uint32_t>(payload.size()), reinterpret_cast<unsigned char*>(out.data()),
                         static_cast<uint32_t>(out.size()), length, &option),
              0u);
    out.resize(length);
    return out;
}

} // namespace commtest
