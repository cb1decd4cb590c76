#pragma once
// The page of one sub-archive (template 6002): its number, folder and state,
// its fill rule and size, and moving its folder elsewhere. Every change is
// saved into the project file at once.
#include "pages/ChildPage.h"

#include <cstdint>
#include <string>
#include <vector>

class CVarnisArchive;
class CVarnisArchiveFolder;

namespace varnisui {

class CArchiveFolderPage : public ChildPage {
public:
    static constexpr unsigned IDD = 6002;
    enum : int {
        kPath = 1000, kEmpty = 1002, kActive = 1003, kHoldsData = 1004, kNumber = 1005, kFull = 1006,
        kStatus = 1007, kRemaining = 1008, kRuleRemaining = 1009, kFreeLabel = 1010, kRuleSize = 1011,
        kMaximal = 1012, kBrowse = 1013
    };

    CArchiveFolderPage(CVarnisArchive& archive, CVarnisArchiveFolder& folder, QWidget* parent);

    void UpdateStatus();
    const std::string& Status() const { return m_strStatus; }
    // The bounds the size fields accept.
    uint32_t MinimumMegaBytes() const;
    uint32_t MaximumMegaBytes() const;

    // The handlers, as the controls call them.
    void OnKillFocusRemaining() { OnKillFocusSize(m_bRemainingChanged, false); }
    void OnKillFocusMaximal() { OnKillFocusSize(m_bMaximalChanged, true); }
    void OnModeChanged();
    void OnBrowse();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    void OnKillFocusSize(bool& changed, bool maximal);
    void ShowState(int id, bool state);
    bool IsClosed() const;
    // The sub-archive (other than this one) with fill rule 0 on the volume
    // `serial`; null when there is none.
    CVarnisArchiveFolder* OtherRemainingRuleOn(uint32_t serial);
    void ShowSameDrive(CVarnisArchiveFolder& other);
    // Writes and removes a test file in `folder`; false when it cannot.
    static bool AccessTest(const std::string& folder);
    // The checks before a move; the new folder, or empty when one failed.
    std::string ChooseTarget(const std::string& old);
    bool EmptyTarget(const std::string& target);
    bool EnoughSpace(const std::string& target);
    // Copies the measuring-point files into `target`; the sources copied.
    bool CopyData(const std::string& old, const std::string& target, std::vector<std::string>& copied);
    // The old measuring-point folders and the old folder, when nothing is left in them.
    static void RemoveEmptyFolders(const std::string& old);
    void StoreMovedPath(const std::string& old, const std::string& target);

    bool m_bRemainingChanged = false;
    bool m_bMaximalChanged = false;
    uint32_t m_nNumber = 0;
    std::string m_strPath;
    uint32_t m_dwRemainingMegaBytes = 0;
    uint32_t m_dwMaximalMegaBytes = 0;
    std::string m_strStatus;
    CVarnisArchive* m_pArchive;
    CVarnisArchiveFolder* m_pArchiveFolder;
    uint32_t m_dwMaxMegaBytes = 10;
};

} // namespace varnisui
