#pragma once
// The archive's configuration dialog (template 6000): a tree of the archive
// and its sub-archives, the page of the selected item beside it, and a
// context menu that adds, activates, clears and removes sub-archives. In
// statistic mode it shows the statistic of the selected item instead and
// offers no menu.
#include "common/TreePageDialog.h"

#include <memory>
#include <string>

class CVarnisArchive;
class CVarnisArchiveFolder;
class QMenu;

namespace varnisui {

class CArchiveConfigurationDialog : public CTreePageDialog {
public:
    enum : unsigned {
        ID_NEW_ARCHIVE = 32771,
        ID_DELETE_DATA = 32772,
        ID_ACTIVATE_NEXT = 32773,
        ID_DELETE_ARCHIVE = 32774
    };
    static constexpr unsigned long kHelpConfiguration = 137077, kHelpStatistic = 137078;

    CArchiveConfigurationDialog(CVarnisArchive& archive, QWidget* parent);
    ~CArchiveConfigurationDialog() override;

    void SetStatisticMode(bool statistic) { m_bStatistic = statistic; }

    // The state the command's update handler sets, and the command.
    bool IsCommandEnabled(unsigned id);
    void RunCommand(unsigned id);
    // The popup for a right click on `item` (which is selected first), its
    // entries grayed by the update handlers; null in statistic mode, without
    // an item, or when the page refused the selection change.
    std::unique_ptr<QMenu> ContextMenu(ui::HTREEITEM item);

    void FillTree();
    void ReplacePage();

protected:
    bool OnInitDialog() override;
    void OnCancel() override;

private:
    CVarnisArchiveFolder* SelectedFolder() const;
    bool IsRootSelected() const;
    void DestroyPage();
    bool PageExchangeFails();
    void Help() override;
    void OnRightClick();

    void OnNewArchive();
    void OnActivateNext();
    void OnDeleteData();
    void OnDeleteArchive();
    // The chosen folder's checks and stored form; empty when refused.
    std::string ChooseNewFolder();
    bool HasRoomFor(const std::string& folder, uint32_t& needed);

    bool m_bStatistic = false;
    ui::Dialog* m_pPageDialog = nullptr; // m_pPage when it is a page with data exchange
    CVarnisArchive* m_pArchive;
};

} // namespace varnisui
