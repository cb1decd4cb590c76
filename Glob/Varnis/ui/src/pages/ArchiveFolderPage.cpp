/*
 * Shows one sub-archive's state, lets the user change its size rule, and moves it to another
 * folder. Size and rule changes go straight into the CVarnisArchiveFolder and are saved with the
 * archive, without an OK step. DoDataExchange checks the one size field that belongs to the chosen
 * rule. A move runs through OnBrowse: ChooseTarget, EmptyTarget and EnoughSpace can each end it;
 * then CopyData copies under the delete lock, the originals are removed, and StoreMovedPath
 * records the new place. The originals are touched only after every copy has succeeded.
 */
#include "pages/ArchiveFolderPage.h"

#include "common/UiText.h"
#include "folders/FolderRules.h"

#include "VarnisUi/FolderPicker.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "platform/ui/UiService.h"

#include "Util/Log.h"

#include <QWidget>

#include <climits>
#include <filesystem>

namespace varnisui {

namespace {

constexpr uint64_t kMB = 1024 * 1024;
constexpr unsigned kTextCreateFolder = 61, kTextFree = 62, kTextSubArchive = 78, kTextUsed = 89, kTextActive = 96,
                   kTextHoldsData = 97, kTextFull = 98, kTextEmpty = 99, kTextNotEmpty = 118,
                   kTextNotRemoved = 119, kTextAccess = 120, kTextNotMoved = 122, kTextNoSpace = 123,
                   kTextMoved = 126, kTextActiveNotMoved = 129, kTextSameDrive = 130, kTextClosed = 152;
// Begins with "/" because it is appended to a folder path without a trailing one.
constexpr const char* kAccessTestFile = "/CheckConfiguration.AccessTest";
// Measuring-point folders: a "?" for each character of a GUID's text.
const std::string kPointMask = std::string(8, '?') + "-" + std::string(4, '?') + "-" + std::string(4, '?') + "-" +
                               std::string(4, '?') + "-" + std::string(12, '?');

void Show(const std::string& text, unsigned style = ui::MB_OK)
{
    ui::MessageBox(text, style);
}

} // namespace

CArchiveFolderPage::CArchiveFolderPage(CVarnisArchive& archive, CVarnisArchiveFolder& folder, QWidget* parent)
    : ChildPage(IDD, parent), m_pArchive(&archive), m_pArchiveFolder(&folder)
{
    // These boxes only display. A click would toggle them, so the handler sets the box back to
    // what the sub-archive reports.
    for (int id : {kActive, kEmpty, kHoldsData, kFull}) {
        OnNotify(id, ui::BN_CLICKED, [this, id] {
            ShowState(id, id == kActive      ? m_pArchiveFolder->IsActive()
                          : id == kEmpty     ? m_pArchiveFolder->IsEmpty()
                          : id == kHoldsData ? !m_pArchiveFolder->IsEmpty()
                                             : m_pArchiveFolder->IsFull());
        });
    }
    // The flags tell an edited field from one that merely had the focus, so that only edits are
    // checked when the focus leaves.
    OnNotify(kRemaining, ui::EN_CHANGE, [this] { m_bRemainingChanged = true; });
    OnNotify(kMaximal, ui::EN_CHANGE, [this] { m_bMaximalChanged = true; });
    OnNotify(kRemaining, ui::EN_KILLFOCUS, [this] { OnKillFocusRemaining(); });
    OnNotify(kMaximal, ui::EN_KILLFOCUS, [this] { OnKillFocusMaximal(); });
    OnNotify(kRuleRemaining, ui::BN_CLICKED, [this] { OnModeChanged(); });
    OnNotify(kRuleSize, ui::BN_CLICKED, [this] { OnModeChanged(); });
    OnNotify(kBrowse, ui::BN_CLICKED, [this] { OnBrowse(); });
}

void CArchiveFolderPage::ShowState(int id, bool state)
{
    CheckDlgButton(id, state ? 1 : 0);
}

// Neither active nor empty. The size controls of such a sub-archive are disabled, and its size is
// checked only for being a whole number not below zero.
bool CArchiveFolderPage::IsClosed() const
{
    return !m_pArchiveFolder->IsActive() && !m_pArchiveFolder->IsEmpty();
}

// The larger of two minimums. With 5 MB per point and a general minimum of 20 MB, 10 points need
// 50 MB, while 2 points need 20 MB.
uint32_t CArchiveFolderPage::MinimumMegaBytes() const
{
    const CVarnisApp& app = GetVarnisApp();
    const uint64_t perPoints = m_pArchive->GetMeasuringPointCount() * static_cast<uint64_t>(app.m_nMinimumArchiveSizePerDevice);
    return static_cast<uint32_t>(std::max<uint64_t>(perPoints, static_cast<uint64_t>(app.m_nMinimumArchiveSize)));
}

// Holds back half of the points' minimum. 10 points at 5 MB reserve 25 MB, so a limit of 1000 MB
// gives 975. A reserve that reaches the limit gives 0, as the unsigned subtraction would wrap.
uint32_t CArchiveFolderPage::MaximumMegaBytes() const
{
    const uint64_t reserve =
        m_pArchive->GetMeasuringPointCount() * static_cast<uint64_t>(GetVarnisApp().m_nMinimumArchiveSizePerDevice) / 2;
    return reserve >= m_dwMaxMegaBytes ? 0 : static_cast<uint32_t>(m_dwMaxMegaBytes - reserve);
}

void CArchiveFolderPage::DoDataExchange(ui::DataExchange& dx)
{
    // A local copy: the number is only shown, so whatever comes back from the control does not
    // reach m_nNumber.
    int number = static_cast<int>(m_nNumber);
    dx.Text(kNumber, number);
    dx.Text(kPath, m_strPath);
    dx.Text(kStatus, m_strStatus);
    if (!GetDlgItem(kRuleRemaining))
        return;
    const bool remaining = IsDlgButtonChecked(kRuleRemaining) == 1;
    // Only the field of the chosen rule is exchanged; the other one keeps its text and its member.
    const int id = remaining ? kRemaining : kMaximal;
    uint32_t& field = remaining ? m_dwRemainingMegaBytes : m_dwMaximalMegaBytes;
    // The control works with int, so a larger stored size is cut to INT_MAX for display.
    int value = static_cast<int>(std::min<uint32_t>(field, INT_MAX));
    dx.Text(id, value);
    if (!dx.IsSaving() || dx.Failed())
        return;
    if (!IsClosed()) {
        const uint32_t lo = MinimumMegaBytes(), hi = MaximumMegaBytes();
        if (value < 0 || static_cast<uint32_t>(value) < lo || static_cast<uint32_t>(value) > hi) {
            dx.Fail(id, "Bitte geben Sie eine ganze Zahl zwischen " + std::to_string(lo) + " und " +
                            std::to_string(hi) + " ein.");
            return;
        }
    } else if (value < 0) {
        dx.Fail(id, "Bitte geben Sie eine ganze Zahl ein.");
        return;
    }
    // Reached only by a value that passed the checks; a refused one leaves the member at its
    // former size.
    field = static_cast<uint32_t>(value);
}

// Builds the status from free space, fill state and activity. A full sub-archive reads as full
// while active and as closed otherwise, and in the closed case the free space is left out. The
// closing UpdateData(false) also rewrites the chosen size field from its member, so typed input
// must be read before this is called.
void CArchiveFolderPage::UpdateStatus()
{
    if (!GetDlgItem(kFreeLabel))
        return;
    const std::string free = Text(kTextFree, {static_cast<long long>(m_pArchiveFolder->GetRemainingDiskSpaceInMB())});
    std::string state;
    if (m_pArchiveFolder->IsEmpty())
        state = Text(kTextEmpty);
    else if (m_pArchiveFolder->IsFull())
        state = Text(m_pArchiveFolder->IsActive() ? kTextFull : kTextClosed);
    else
        state = Text(kTextHoldsData);
    if (m_pArchiveFolder->IsActive())
        m_strStatus = free + "\r\n\r\n" + state + "\r\n\r\n" + Text(kTextActive);
    else if (m_pArchiveFolder->IsFull())
        m_strStatus = state;
    else
        m_strStatus = free + "\r\n\r\n" + state;
    UpdateData(false);
}

bool CArchiveFolderPage::OnInitDialog()
{
    ChildPage::OnInitDialog();
    m_nNumber = static_cast<uint32_t>(m_pArchiveFolder->GetNumber());
    m_strPath = m_pArchiveFolder->GetPath();
    // Works in whole megabytes and leaves one free: 500 MB of free space gives a limit of 499,
    // capped at INT_MAX because the fields are read as int.
    const uint64_t free = GetAvailableDiskSpace(m_strPath) / kMB;
    // A drive whose free space cannot be told sets no upper bound.
    m_dwMaxMegaBytes = free == 0 ? static_cast<uint32_t>(INT_MAX) : static_cast<uint32_t>(std::min<uint64_t>(free - 1, INT_MAX));
    UpdateStatus();
    m_dwRemainingMegaBytes = m_pArchiveFolder->m_dwRemainingMegaBytes;
    m_dwMaximalMegaBytes = m_pArchiveFolder->m_dwMaximalMegaBytes;
    const bool remaining = m_pArchiveFolder->m_eMode == CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING;
    CheckDlgButton(kRuleRemaining, remaining ? 1 : 0);
    CheckDlgButton(kRuleSize, remaining ? 0 : 1);
    // Only the field of the active rule can be edited; OnModeChanged swaps the two later.
    EnableItem(remaining ? kMaximal : kRemaining, false);
    if (IsClosed())
        for (int id : {kRuleRemaining, kRuleSize, kRemaining, kMaximal})
            EnableItem(id, false);
    // Both fields show their values whichever rule is on.
    SetDlgItemText(kRemaining, std::to_string(m_dwRemainingMegaBytes));
    SetDlgItemText(kMaximal, std::to_string(m_dwMaximalMegaBytes));
    UpdateData(false);
    // Filling the fields above can raise EN_CHANGE. Clearing the flags last keeps that from
    // passing for user input.
    m_bRemainingChanged = m_bMaximalChanged = false;
    return true;
}

// Stores and saves the size when the focus leaves a field. The flag is cleared before the check,
// so after a refused value the next focus loss without new typing skips the check, and
// UpdateStatus puts the old size back into the field.
void CArchiveFolderPage::OnKillFocusSize(bool& changed, bool maximal)
{
    if (changed) {
        changed = false;
        if (!UpdateData(true))
            return; // told; the sub-archive keeps its size
    }
    if (maximal)
        m_pArchiveFolder->m_dwMaximalMegaBytes = m_dwMaximalMegaBytes;
    else
        m_pArchiveFolder->m_dwRemainingMegaBytes = m_dwRemainingMegaBytes;
    UpdateStatus();
    m_pArchive->Save();
}

// Finds another sub-archive on the same volume that uses the remaining-space rule. Callers leave
// out a serial number of 0, because unrelated folders that both yield 0 would match.
CVarnisArchiveFolder* CArchiveFolderPage::OtherRemainingRuleOn(uint32_t serial)
{
    for (CVarnisArchiveFolder* other : m_pArchive->GetArrayOfArchiveFolders())
        if (other && other->GetNumber() != m_pArchiveFolder->GetNumber() &&
            other->m_eMode == CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING &&
            GetVolumeSerialNumber(other->GetPath()) == serial)
            return other;
    return nullptr;
}

void CArchiveFolderPage::ShowSameDrive(CVarnisArchiveFolder& other)
{
    Show(Text(kTextSameDrive, {static_cast<long long>(other.GetNumber()), other.GetPath()}),
         ui::MB_OK | ui::MB_ICONINFORMATION);
}

void CArchiveFolderPage::OnModeChanged()
{
    if (!GetDlgItem(kRuleRemaining) || !GetDlgItem(kRuleSize))
        return;
    if (IsDlgButtonChecked(kRuleRemaining) == 1) {
        const uint32_t serial = GetVolumeSerialNumber(m_pArchiveFolder->GetPath());
        if (serial != 0)
            if (CVarnisArchiveFolder* other = OtherRemainingRuleOn(serial)) {
                ShowSameDrive(*other);
                // Switching the buttons back before they are read again below makes the rest of
                // the method store the maximal-size rule.
                CheckDlgButton(kRuleRemaining, 0);
                CheckDlgButton(kRuleSize, 1);
            }
    }
    // Read again, since the refusal above may have changed it.
    const bool remaining = IsDlgButtonChecked(kRuleRemaining) == 1;
    EnableItem(kRemaining, remaining);
    EnableItem(kMaximal, !remaining);
    if (QWidget* field = GetDlgItem(remaining ? kRemaining : kMaximal))
        field->setFocus();
    m_pArchiveFolder->m_eMode =
        remaining ? CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING : CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL;
    UpdateStatus();
    m_pArchive->Save();
}

// Tries a real write instead of asking for rights: the test file is created and removed again. One
// left from an earlier run is deleted first.
bool CArchiveFolderPage::AccessTest(const std::string& folder)
{
    const std::string test = folder + kAccessTestFile;
    RemoveFile(test);
    CVarnisFile file;
    if (!file.Open(test, CFile::modeCreate | CFile::modeWrite))
        return false;
    file.Close();
    RemoveFile(test);
    return true;
}

// Returns the new folder, or an empty string when there is to be no move. Cancelling and choosing
// the present folder end silently; the other refusals have shown their message by then.
std::string CArchiveFolderPage::ChooseTarget(const std::string& old)
{
    // The present folder must be writable as well, because its files are deleted after copying.
    if (!AccessTest(old)) {
        Show(Text(kTextAccess, {old}));
        return {};
    }
    std::string chosen;
    // The old folder's last name is passed on, so the Qt dialog asks only for the parent:
    // "/a/Sub1" with the parent "/b" gives "/b/Sub1".
    if (SelectFolderEx(chosen, Text(kTextCreateFolder), old, LastName(old), {}, Text(kTextSubArchive)) != ui::IDOK)
        return {};
    const std::string target = WithoutTrailingSlashes(chosen);
    // The rule allows one such sub-archive per volume, so a move must not bring a second one onto
    // the target's volume.
    if (m_pArchiveFolder->m_eMode == CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING) {
        const uint32_t serial = GetVolumeSerialNumber(target);
        if (serial != 0)
            if (CVarnisArchiveFolder* other = OtherRemainingRuleOn(serial)) {
                ShowSameDrive(*other);
                return {};
            }
    }
    // Case is ignored, so "/Data/Sub" and "/data/sub" count as the same place and nothing is
    // moved.
    if (QString::fromStdString(target).compare(QString::fromStdString(old), Qt::CaseInsensitive) == 0)
        return {};
    // An identical path has to be caught here, because FolderOverlap passes over equal folders.
    for (CVarnisArchiveFolder* other : m_pArchive->GetArrayOfArchiveFolders())
        if (other && other->GetPath() == target) {
            CPQMessageBox::Show(Text(kTextUsed, {static_cast<long long>(other->GetNumber())}));
            return {};
        }
    if (const std::string overlap = FolderOverlap(*m_pArchive, target, m_pArchiveFolder); !overlap.empty()) {
        Show(overlap);
        return {};
    }
    if (!AccessTest(target)) {
        Show(Text(kTextAccess, {target}));
        return {};
    }
    return target;
}

bool CArchiveFolderPage::EmptyTarget(const std::string& target)
{
    // Subfolders count in this first look, so the user is asked even when the target holds nothing
    // but empty folders.
    if (!FolderHoldsAnything(target, true))
        return true;
    if (ui::MessageBox(Text(kTextNotEmpty, {target}), ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return false;
    DeleteFolderContents(target);
    // Now only files count: empty folders that could not be deleted do not stop the move.
    if (FolderHoldsAnything(target, false)) {
        Show(Text(kTextNotRemoved, {target}));
        return false;
    }
    return true;
}

bool CArchiveFolderPage::EnoughSpace(const std::string& target)
{
    const uint64_t free = GetAvailableDiskSpace(target) / kMB;
    uint32_t folders = 0, files = 0;
    uint64_t bytes = 0;
    CVarnisArchiveFolderVisitor().CalculateUsedResources(*m_pArchiveFolder, folders, files, bytes);
    // Data of 300 MB and 10 points at 5 MB need 300 + 25 = 325 MB.
    const uint64_t needed = bytes / kMB + m_pArchive->GetMeasuringPointCount() *
                                              static_cast<uint64_t>(GetVarnisApp().m_nMinimumArchiveSizePerDevice) / 2;
    // Strictly more is required, which makes up for the bytes rounded down above. For 325 MB
    // needed, 326 must be free, and that is the number the message names.
    if (free > needed)
        return true;
    Show(Text(kTextNoSpace, {target, static_cast<long long>(free), static_cast<long long>(needed + 1)}));
    return false;
}

// Copies the data files of each point folder and lists the source of each finished copy in
// `copied`. It deletes nothing: on false the originals are complete, and copies made so far stay
// in the target.
bool CArchiveFolderPage::CopyData(const std::string& old, const std::string& target, std::vector<std::string>& copied)
{
    std::vector<std::string> points;
    // Only folders with a GUID-shaped name are taken; anything else in the old folder stays there.
    if (FindSubfolders(old, points, kPointMask) != 0)
        return false;
    for (const std::string& point : points) {
        std::vector<std::string> files;
        for (const char* mask : {"*.inf", "*.sam", "*.dat"})
            if (FindFiles(old + "/" + point, files, mask, false) != 0)
                return false;
        CreateFolderPath(target + "/" + point + "/");
        for (const std::string& file : files) {
            std::error_code ec;
            const std::string to = target + "/" + point + "/" + LastName(file);
            // With copy_options::none an existing target file is an error and is not overwritten.
            if (!std::filesystem::copy_file(file, to, std::filesystem::copy_options::none, ec) || ec) {
                LogMsgLn("Varnis: copying '%s' to '%s' failed: %s", file.c_str(), to.c_str(), ec.message().c_str());
                return false;
            }
            copied.push_back(file);
        }
    }
    return true;
}

// Removes the point folders and then the old folder itself, each only if it holds neither files
// nor subfolders.
void CArchiveFolderPage::RemoveEmptyFolders(const std::string& old)
{
    std::vector<std::string> points;
    FindSubfolders(old, points, kPointMask);
    // The empty name stands for the old folder. It goes last, because the point folders inside
    // would keep it from counting as empty.
    points.push_back({});
    for (const std::string& point : points) {
        const std::string folder = point.empty() ? old : old + "/" + point;
        if (!FolderHoldsAnything(folder, true))
            DeleteFolder(folder);
    }
}

// Stores the path relative to the project where possible. The archive's entries are found by their
// old path, and the page's own object is set in addition, so it is right even if it is not one of
// them.
void CArchiveFolderPage::StoreMovedPath(const std::string& old, const std::string& target)
{
    const std::string stored = StoredFolderPath(target, ProjectDirectory(m_pArchive->GetArchiveFileName()));
    for (CVarnisArchiveFolder* folder : m_pArchive->GetArrayOfArchiveFolders())
        if (folder && folder->GetPath() == old) {
            folder->SetStoredPath(stored);
            m_pArchive->Save(); // remembers the project file's status as its own
        }
    m_pArchiveFolder->SetStoredPath(stored);
    // Read back through GetPath, because the stored form may be a relative one such as ".\Sub1".
    m_strPath = m_pArchiveFolder->GetPath();
}

void CArchiveFolderPage::OnBrowse()
{
    if (m_pArchiveFolder->IsActive()) {
        Show(Text(kTextActiveNotMoved));
        return;
    }
    ui::WaitCursor wait;
    const std::string old = m_pArchiveFolder->GetPath();
    const std::string target = ChooseTarget(old);
    // The order matters: emptying the target can free the room that EnoughSpace then measures.
    if (target.empty() || !EmptyTarget(target) || !EnoughSpace(target))
        return;
    // No reader and no clearing while the files move.
    void* lock = nullptr;
    // Stays false when the lock is refused or an exception ends the copying, and both then lead to
    // the "not moved" message.
    bool copiedAll = false;
    std::vector<std::string> copied;
    try {
        if (m_pArchiveFolder->CreateDeleteLock(lock))
            copiedAll = CopyData(old, target, copied);
    } catch (const std::exception& e) {
        LogMsgLn("Varnis: moving sub-archive %u: %s", m_nNumber, e.what());
    }
    // Deleting waits for the complete copy and happens while the lock is still held. After a
    // failure the old folder remains the valid one.
    if (copiedAll)
        for (const std::string& file : copied)
            RemoveFile(file);
    m_pArchiveFolder->RemoveDeleteLock(lock);
    if (!copiedAll) {
        Show(Text(kTextNotMoved, {old, target}));
        return;
    }
    try {
        RemoveEmptyFolders(old);
    } catch (const std::exception&) {
        // Folders that stay are the user's to remove.
    }
    StoreMovedPath(old, target);
    // Written after StoreMovedPath, so m_strPath already holds the new place while old still names
    // the former one.
    m_pArchive->WriteArchiveMessage(Text(kTextMoved, {static_cast<long long>(m_nNumber), old, m_strPath}));
    UpdateData(false);
    m_pArchive->Save();
}

} // namespace varnisui
