#pragma once
// The device's own configuration data (its node shows the device's
// information page), its status publisher and the receiver through which a
// connection's reports reach it.
#include "Tamro32/comp/TvCfgDataCheck.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/update/GvUpdate.h"

class KorDevice;

namespace kordev {
inline constexpr unsigned kDeviceDataId = 10131;
} // namespace kordev

class KorCfgDeviceDataStorage : public TvCfgDataStorage {
public:
    void CopyFrom(const TvCfgDataStorage*) override {}
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorCfgDevice : public TvCfgDataMgr {
public:
    explicit KorCfgDevice(KorDevice* device);
    uint16_t Id() const override { return static_cast<uint16_t>(kordev::kDeviceDataId); }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    std::unique_ptr<TvCfgDataCheck> CheckParams() override { return nullptr; }
    void ExchangeDialogData(bool /*save*/) {}
};

// Sends the device's status updates; the device is its master.
class KorQStatusPublisher : public tamro::GvUpdateSender {
public:
    explicit KorQStatusPublisher(KorDevice* device);
};

// Registered with a connection's sender (which deletes it): each report of
// new values runs the device's update, each end of batch its end.
class MeasValReceiver : public tamro::GvUpdateReceiver {
public:
    MeasValReceiver(KorDevice* device, tamro::GvUpdateSender* sender);
    ~MeasValReceiver() override;
    EVarnisErrors OnUpdateReceivedValues(tamro::GvUpdateMessage*) override;
    EVarnisErrors OnUpdateReceivedValuesFinished(tamro::GvUpdateMessage*) override;

private:
    KorDevice* m_pDevice;
};
