#pragma once
// The archive's message channels: a tree of the measuring points on the
// left; on the right the messages of the selected point in a time range
// (CMessagesPage), or the archive's statistic for the archive itself.
#include "VarnisUi/MessagesPage.h"
#include "VarnisUi/VarnisStatisticDialog.h"

#include "Varnis/OleDateTime.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CVarnisArchive;
class CVarnisMeasuringPointConnector;

class CMessagesDialog : public ui::Dialog {
public:
    static constexpr unsigned IDD = 6000;
    static constexpr int kTree = 1006, kHelp = 1007, kFrame = 1008;
    static constexpr unsigned long kHelpContext = 137079;

    CMessagesDialog(CVarnisArchive* archive, QWidget* parent = nullptr);
    ~CMessagesDialog() override;

    // Selects the item of that name (folder parts split at backslashes);
    // before the tree is filled the name is kept for the fill.
    void SelectMeasuringPoint(const std::string& name);

    ui::TreeCtrl* Tree() const { return Item<ui::TreeCtrl>(kTree); }
    CMessagesPage* MessagesPage() const { return m_pMessagesPage.get(); }
    CVarnisStatisticDialog* StatisticPage() const { return m_pStatisticPage.get(); }
    const COleDateTime& RangeStart() const { return m_RangeStart; }
    const COleDateTime& RangeEnd() const { return m_RangeEnd; }

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // What an item stands for: a measuring point (type 0: its messages) or
    // one of its further message channels. Folder items have none.
    struct ItemInfo {
        CVarnisMeasuringPointConnector* point = nullptr;
        uint16_t type = 0;
    };

    void FillTree();
    void AddMeasuringPoint(ui::HTREEITEM root, CVarnisMeasuringPointConnector& point);
    ui::HTREEITEM FindChild(ui::HTREEITEM parent, const std::string& text) const;
    void OnSelChanged();
    void DestroyPages();
    void LayoutPages();
    void OnHelp();

    std::string m_strSelectName;
    std::unique_ptr<CMessagesPage> m_pMessagesPage;
    std::unique_ptr<CVarnisStatisticDialog> m_pStatisticPage;
    COleDateTime m_RangeStart;
    COleDateTime m_RangeEnd;
    CVarnisArchive* m_pArchive;
    std::map<ui::HTREEITEM, ItemInfo> m_items;
    bool m_bFilled = false;
};
