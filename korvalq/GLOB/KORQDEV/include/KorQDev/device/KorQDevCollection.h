#pragma once
// The application's device manager: makes the devices, all on its one
// configuration manager, whose frames use the device library's help file.
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/dev/TvDeviceMgr.h"

#include <memory>

namespace kordev {
inline constexpr unsigned kCollectionHelpId = 3024, kDocTemplateStringId = 10129;
} // namespace kordev

class KorQDevCollection : public TvDeviceMgr {
public:
    KorQDevCollection();
    // The devices still held go before the configuration manager.
    ~KorQDevCollection() override;

    uint32_t CreateDevice(const std::string& dir, uint32_t id) override;
    // "<filter name>|*<extension>||" from the document string.
    std::string GetFileFilter() override;
    XCfgManager* GetCfgManager() const { return m_pCfgManager.get(); }

private:
    std::unique_ptr<XCfgManager> m_pCfgManager;
};
