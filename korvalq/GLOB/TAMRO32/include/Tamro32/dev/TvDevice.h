#pragma once
// A configurable device: the root container of a component tree that also
// answers its nominal voltage and frequency and its active channels.
#include "Tamro32/comp/TvCfgComp.h"

#include <vector>

namespace tamro {
class TvChannel;
}
using TvChannelList = std::vector<tamro::TvChannel*>;

class TvDevice : public TvCfgCtr {
public:
    virtual double GetNominalVoltage() = 0;
    virtual int GetNominalFrequency() = 0;
    virtual TvChannelList* GetActiveChannelList() = 0;

protected:
    explicit TvDevice(XCfgManager* manager) : TvCfgCtr(manager) {}
};
