#include "devsim/Simulator.h"

namespace devsim {

Simulator::Simulator(Device& device) : device_(device), peer_(device) {}

bool Simulator::ReleaseHeld()
{
    auto held = device_.TakeHeld();
    return held && server_.Write(*held);
}

Simulator::~Simulator() { Stop(); }

void DevicePeer::OnBytes(std::string_view bytes, std::string& answer)
{
    uint64_t before = parser_.Rejected();
    parser_.Feed(bytes);
    while (auto telegram = parser_.Next()) {
        if (auto reply = device_.Answer(*telegram))
            answer += *reply;
    }
    rejected_ += parser_.Rejected() - before;
}

} // namespace devsim
