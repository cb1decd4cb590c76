/*
 * Ties a device to the configuration framework and to the update messages for received values.
 * KorCfgDevice makes the device's dialog and storage, and the receiver passes both update notices
 * on to the device and returns the device's result to the sender.
 */
#include "KorQDev/device/KorCfgDevice.h"

#include "KorQDev/container/KorQContainer.h"
#include "KorQDev/device/KorDevice.h"

std::unique_ptr<TvCfgDataStorage> KorCfgDeviceDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgDeviceDataStorage>();
}

KorCfgDevice::KorCfgDevice(KorDevice* device) : TvCfgDataMgr(kordev::kDeviceDataId, "KorCfgDevice", device) {}

std::unique_ptr<XCfgDlg> KorCfgDevice::MakeDialog(int modal)
{
    return std::make_unique<KorCfgDeviceDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgDevice::MakeCfgDataStorage()
{
    return std::make_unique<KorCfgDeviceDataStorage>();
}

KorQStatusPublisher::KorQStatusPublisher(KorDevice* device) : tamro::GvUpdateSender(device) {}

MeasValReceiver::MeasValReceiver(KorDevice* device, tamro::GvUpdateSender* sender)
    : tamro::GvUpdateReceiver(sender, 1), m_pDevice(device)
{
}

// The destructor calls into the device, so m_pDevice must still be alive when a receiver goes.
MeasValReceiver::~MeasValReceiver() { m_pDevice->ReceiverGone(this); }

EVarnisErrors MeasValReceiver::OnUpdateReceivedValues(tamro::GvUpdateMessage*)
{
    return m_pDevice->UpdateReceivedValues();
}

EVarnisErrors MeasValReceiver::OnUpdateReceivedValuesFinished(tamro::GvUpdateMessage*)
{
    return m_pDevice->UpdateReceivedValuesFinished();
}
