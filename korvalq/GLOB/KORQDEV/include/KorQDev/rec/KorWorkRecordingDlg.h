#pragma once
// The work recording page (template 3032): the averaging time and, per
// energy, "Nein" or "Ja".
#include "KorQDev/rec/KorWorkRecording.h"

#include "Tamro32/comp/TvCfgDlg.h"

#include <array>
#include <cstdint>

namespace kordev {

inline constexpr int kWorkPageTemplate = 3032;
inline constexpr int kWorkTimeList = 11034;
// The first button ("Nein") of each energy's option group.
inline constexpr int kWorkOptionGroups[kEnergyKinds] = {11036, 11037, 11040, 11045, 11048};

struct WorkPageFields {
    std::array<int, kEnergyKinds> options{-1, -1, -1, -1, -1}; // -1: no button
    uint32_t timebase = 0;
    int frequency = 1;
};

} // namespace kordev

class KorWorkRecordingDlg : public TvCfgDlg {
public:
    KorWorkRecordingDlg(int modal, KorCfgWorkRecording* owner, XCfgManager* manager);

    int StartModeless(XCfgFrameDlg* frame) override;
    kordev::WorkPageFields& Fields() { return m_fields; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    kordev::WorkPageFields m_fields;
};
