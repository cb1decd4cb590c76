#pragma once
// The data management dialog ("Archivdaten verwalten", template 6000): the
// archive and its measuring points in a tree (names with backslashes stand
// under group items), the statistic of the selected item beside it, and a
// context menu that exports data into a new archive or removes a
// measuring point.
#include "common/TreePageDialog.h"

#include <functional>
#include <memory>
#include <string>

class CPQUTCTimeStamp;
class CVarnisArchive;
class CVarnisMeasuringPointConnector;
class QMenu;

namespace varnisui {

class CManageArchiveDataDialog : public CTreePageDialog {
public:
    enum : unsigned { ID_EXPORT = 32772, ID_IMPORT = 32773, ID_DELETE = 32775 };
    static constexpr unsigned long kHelpContext = 137072;

    // Lets the user change a UTC range (shown in local time); false: cancelled.
    using RangeChooser = std::function<bool(CPQUTCTimeStamp& from, CPQUTCTimeStamp& to)>;
    // Asks where the exported archive goes; false: cancelled.
    using FileChooser = std::function<bool(std::string& path)>;

    CManageArchiveDataDialog(CVarnisArchive& archive, QWidget* parent);
    ~CManageArchiveDataDialog() override;

    void SetRangeChooser(RangeChooser chooser) { m_chooseRange = std::move(chooser); }
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    ui::HTREEITEM ArchiveItem() const { return m_hArchiveItem; }

    void FillTree();
    ui::HTREEITEM AddConnector(CVarnisMeasuringPointConnector& connector);
    // Selects the item of a backslash-separated name path below the archive
    // item (the archive item for an empty path); before the tree exists
    // the path is kept for it.
    void SelectPath(const std::string& path);

    // The popup for a right click on `item` (selected first); null without one.
    std::unique_ptr<QMenu> ContextMenu(ui::HTREEITEM item);
    void RunCommand(unsigned id);

protected:
    bool OnInitDialog() override;

private:
    CVarnisMeasuringPointConnector* SelectedConnector() const;
    void OnSelChanged();
    void OnRightClick();
    void DeletePage();
    void OnExportData();
    void OnDeleteMeasuringPoint();
    void Help() override;

    std::string m_strSelectPath;
    CVarnisArchive* m_pArchive;
    ui::HTREEITEM m_hArchiveItem = nullptr;
    RangeChooser m_chooseRange;
    FileChooser m_chooseFile;
};

} // namespace varnisui
