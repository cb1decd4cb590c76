#include "KorQDev/device/KorDevice.h"

// The distortion recordings join the tree here once they exist; until then
// the container of recording on disturbance stays empty.
void KorDevice::AddDistortionRecordings(TvCfgCtr&) {}

void KorDevice::AddDistortionChannels(TvCfgComp&, kordev::ChannelList&) {}
