/*
 * Collects the network and measurement settings the recordings depend on into one RecordingEnv, as
 * a copy taken at the time of the call.
 */
#include "rec/RecordingEnv.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"

namespace kordev {

long RecordingEnv::AveragingTime(uint32_t code) const
{
    const TimeBaseEntry* row = Row(code);
    return row ? static_cast<long>(row->Milliseconds) : 0;
}

RecordingEnv ReadRecordingEnv(TvCfgComp* comp)
{
    RecordingEnv env;
    // The dynamic_cast gives null when the component is absent or of another type, and the
    // defaults of RecordingEnv then stay. Network and common settings are looked up independently,
    // so one can be missing without affecting the other.
    if (auto* net = dynamic_cast<KorPrConnection*>(FindComp(comp, kNetworkNameId))) {
        env.net.Frequency = net->GetFrequency();
        env.net.NetMode = net->GetNetMode();
        env.net.NominalVoltage = net->GetNominalVoltage();
        env.net.ConvU = net->GetConvU();
        env.net.ConvI = net->GetConvI();
        env.net.ConvVoltagePrimary = net->GetConvVoltagePrimary();
        env.net.ConvVoltageSecondary = net->GetConvVoltageSecondary();
        env.net.ConvCurrentPrimary = net->GetConvCurrentPrimary();
        env.net.ConvCurrentSecondary = net->GetConvCurrentSecondary();
    }
    if (auto* common = dynamic_cast<KorCommon*>(FindComp(comp, kCommonNameId))) {
        env.powerMode = common->GetPowerMode();
        env.flickerMode = common->GetFlickerMode();
    }
    return env;
}

} // namespace kordev
