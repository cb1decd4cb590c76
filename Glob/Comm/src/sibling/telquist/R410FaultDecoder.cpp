#include "sibling/telquist/R410FaultDecoder.h"

#include "Comm/TelquistResults.h"

namespace TelquistInternas {

class R410DecodeState {
public:
    explicit R410DecodeState(const R410FaultStart& s) : start(s) {}
    R410FaultStart start;
    R4xyHeadTp head{};
    bool headDone = false;
    uint32_t format = 0;
    uint32_t result = 0;
};

CR410FaultDecoder::CR410FaultDecoder(const R410FaultStart& start) : m_State(std::make_unique<R410DecodeState>(start))
{
}

CR410FaultDecoder::~CR410FaultDecoder() = default;

uint32_t CR410FaultDecoder::Telegram(uint32_t, const unsigned char*, size_t, bool, bool& end)
{
    end = false;
    return kErrTqFormat;
}

uint32_t CR410FaultDecoder::DataBytes(uint32_t, const unsigned char*, size_t, bool& end)
{
    end = false;
    return kErrTqFormat;
}

uint32_t CR410FaultDecoder::Finish() { return kErrTqFormat; }

uint32_t CR410FaultDecoder::HandOverSegments() { return 0; }

bool CR410FaultDecoder::HeadDone() const { return m_State->headDone; }

const R4xyHeadTp& CR410FaultDecoder::Head() const { return m_State->head; }

uint32_t CR410FaultDecoder::Format() const { return m_State->format; }

uint32_t CR410FaultDecoder::Result() const { return m_State->result; }

} // namespace TelquistInternas
