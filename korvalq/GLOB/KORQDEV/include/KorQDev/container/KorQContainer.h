#pragma once
// The containers of the device's tree (basic settings, continuous
// recording, recording on disturbance): no values of their own; their node
// shows an information page, as the device root's node does.
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/comp/TvCfgDlg.h"

#include <string>

namespace kordev {
inline constexpr int kInfoPageTemplate = 3024, kInfoTextEdit = 11014;
inline constexpr unsigned kContainerDataId = 18820;
} // namespace kordev

class KorQContainer : public TvCfgCtr {
public:
    // Named "KorQContainer" until the device names it.
    explicit KorQContainer(XCfgManager* manager);
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    // So that the framework's parameter exchange reaches the children.
    int HasConfigData() override { return 1; }
};

class KorQCfgContainerDataStorage : public TvCfgDataStorage {
public:
    void CopyFrom(const TvCfgDataStorage*) override {}
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorQCfgContainer : public TvCfgDataMgr {
public:
    explicit KorQCfgContainer(KorQContainer* owner);
    uint16_t Id() const override { return static_cast<uint16_t>(kordev::kContainerDataId); }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // Loading: the page's name becomes the container's name; saving: nothing.
    void ExchangeDialogData(bool save, std::string& pageName);
};

// An information page: the text of one section of the information file in
// a read-only field, which is hidden when the text is empty.
class KorInfoPage : public TvCfgDlg {
public:
    const std::string& GetText() const { return m_strText; }
    // Help asked for a window of the page opens the library's help; handled
    // either way.
    bool OnHelpInfo(bool forWindow);

protected:
    KorInfoPage(int modal, TvCfgDataMgr* owner, XCfgManager* manager);
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;
    // The header pattern of the page's section; empty: no text.
    virtual std::string HeaderPattern() = 0;

private:
    std::string m_strText;
};

class KorQContainerDlg : public KorInfoPage {
public:
    KorQContainerDlg(int modal, KorQCfgContainer* owner, XCfgManager* manager);
    // The container's name until the page starts, then its header pattern.
    const std::string& GetNameField() const { return m_strName; }

protected:
    void DoDataExchange(tamro::DataExchange& dx) override;
    std::string HeaderPattern() override;

private:
    std::string m_strName;
};

class KorCfgDeviceDlg : public KorInfoPage {
public:
    KorCfgDeviceDlg(int modal, TvCfgDataMgr* owner, XCfgManager* manager);

protected:
    std::string HeaderPattern() override;
};
