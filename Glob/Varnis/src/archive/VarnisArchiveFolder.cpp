/*
 * Keeps the settings of one sub-archive, reads and writes them as XML attributes, and works out
 * where its data lie and how much room is left. Everything that touches the disk first goes
 * through GetPath, which turns the stored path into an absolute one or returns an empty string. An
 * empty result is no error: the folder then counts as empty and without free space, and the space
 * and emptiness queries log it through ReportUnreachable. IsFull combines a reserve for the
 * measuring points with the limit of the current mode, and in the maximal mode that limit rests on
 * the file sizes summed by the visitor.
 */
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/GUID.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisException.h"
#include "Varnis/archive/VarnisArchiveHost.h"
#include "Varnis/xml/UxXMLDOM.h"

#include "Util/CNumbers.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kMegaByte = 1024 * 1024;
constexpr size_t kToldLimit = 1024; // unreachable sub-archives remembered as reported

// Keeps a missing attribute (nullopt) apart from one that is present but empty, so that the reader
// can leave a default alone.
std::optional<std::string> Attribute(const CUx_XMLDOMNode& element, const char* name)
{
    std::string value;
    if (element.GetAttribute(name, value) != S_OK)
        return std::nullopt;
    return value;
}

// The number a text begins with, as "%d" finds it (blanks, a sign, digits;
// the rest ignored); nothing when it does not begin with one. Numbers
// beyond 64 bits come back as the nearest 64-bit value, out of any range.
std::optional<int64_t> LeadingInteger(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

std::optional<double> LeadingDouble(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = cnum::Strtod(begin, &end);
    if (end == begin)
        return std::nullopt;
    return value;
}

std::string Upper(std::string text)
{
    // Changes a to z only, so the result does not depend on the locale. The unsigned parameter
    // keeps bytes above 127 from turning negative.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); });
    return text;
}

// The folder of a project file, with its trailing "/".
std::string ProjectDirectory(const std::string& projectPath)
{
    const size_t slash = projectPath.rfind('/');
    return slash == std::string::npos ? std::string() : projectPath.substr(0, slash + 1);
}

} // namespace

// The GUID is new for each object and names its read lock file, so two objects for the same folder
// do not share a lock.
CVarnisArchiveFolder::CVarnisArchiveFolder(IVarnisArchiveHost* archive, const std::string& path, int number)
    : m_nNumber(number), m_strPath(path), m_pArchive(archive), m_guid(CreateGUID())
{
}

// Delegates first, so the defaults and the GUID stand before the element is read; attributes that
// are missing leave them as they are.
CVarnisArchiveFolder::CVarnisArchiveFolder(IVarnisArchiveHost* archive, const CUx_XMLDOMNode& element)
    : CVarnisArchiveFolder(archive, std::string(), 0)
{
    ReadElement(element);
}

// Takes over the settings but not the identity: the copy gets its own GUID, and with it a read
// lock file of its own, and belongs to the archive passed in.
CVarnisArchiveFolder::CVarnisArchiveFolder(const CVarnisArchiveFolder& other, IVarnisArchiveHost* archive)
    : m_eMode(other.m_eMode),
      m_dwRemainingMegaBytes(other.m_dwRemainingMegaBytes),
      m_dwMaximalMegaBytes(other.m_dwMaximalMegaBytes),
      m_nNumber(other.m_nNumber),
      m_strPath(other.m_strPath),
      m_bActive(other.m_bActive),
      m_pArchive(archive),
      m_guid(CreateGUID()),
      m_bInRange(other.m_bInRange)
{
}

void CVarnisArchiveFolder::ReadElement(const CUx_XMLDOMNode& element)
{
    // A missing or unreadable version counts as 0, and then the mode and both sizes keep their
    // defaults.
    double version = 0.0;
    if (auto text = Attribute(element, "Version"))
        version = LeadingDouble(*text).value_or(0.0);
    if (auto text = Attribute(element, "Path"))
        m_strPath = *text;
    // A number or size that is read must fit its range; the mode is any value.
    const auto readInt = [&](const char* name, int64_t low, int64_t high, auto& field) {
        const auto text = Attribute(element, name);
        const auto value = text ? LeadingInteger(*text) : std::nullopt;
        if (!value)
            return;
        // A value out of range is not clamped: Number "-1" leaves m_nNumber unchanged and clears
        // m_bInRange, which nothing in this method sets again.
        if (*value < low || *value > high)
            m_bInRange = false;
        else
            field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
    };
    readInt("Number", 0, kMaxNumber, m_nNumber);
    if (auto text = Attribute(element, "Active"))
        m_bActive = Upper(*text) == "TRUE";
    if (version >= 1.0) {
        // Save writes the mode as a signed number, so one with the top bit set appears negative.
        // Reading it as int32_t and casting through uint32_t restores the same bits.
        int32_t mode = static_cast<int32_t>(m_eMode);
        readInt("ArchiveMode", INT32_MIN, INT32_MAX, mode);
        m_eMode = static_cast<PQARCHIVE_MODE>(static_cast<uint32_t>(mode));
        readInt("RemainingMegaBytes", 0, kMaxMegaBytes, m_dwRemainingMegaBytes);
    }
    if (version >= 2.0)
        readInt("MaximalMegaBytes", 0, kMaxMegaBytes, m_dwMaximalMegaBytes);
}

// Writes version 2 so that ReadElement takes up the mode and both sizes. ArchiveModeText is for
// people: it stays empty for modes without a size and is not read back.
void CVarnisArchiveFolder::Save(CUx_XMLDOMNode& element) const
{
    std::string modeText;
    if (m_eMode == PQARCHIVE_MODE_REMAINING)
        modeText = CVarnisTextManager::GetText(m_eMode) + " " +
                   std::to_string(static_cast<int32_t>(m_dwRemainingMegaBytes));
    else if (m_eMode == PQARCHIVE_MODE_MAXIMAL)
        modeText = CVarnisTextManager::GetText(m_eMode) + " " +
                   std::to_string(static_cast<int32_t>(m_dwMaximalMegaBytes));
    element.SetAttribute("Version", "2");
    element.SetAttribute("Path", m_strPath);
    element.SetAttribute("Number", m_nNumber);
    element.SetAttribute("Active", m_bActive ? "TRUE" : "FALSE");
    element.SetAttribute("ArchiveModeText", modeText);
    element.SetAttribute("ArchiveMode", static_cast<int32_t>(m_eMode));
    element.SetAttribute("RemainingMegaBytes", static_cast<int32_t>(m_dwRemainingMegaBytes));
    element.SetAttribute("MaximalMegaBytes", static_cast<int32_t>(m_dwMaximalMegaBytes));
}

// Sets only the size that belongs to the mode and keeps the other one. A mode without a size is
// ignored altogether, so it cannot be chosen here.
void CVarnisArchiveFolder::SetMode(PQARCHIVE_MODE mode, uint32_t megaBytes)
{
    if (mode == PQARCHIVE_MODE_REMAINING)
        m_dwRemainingMegaBytes = megaBytes;
    else if (mode == PQARCHIVE_MODE_MAXIMAL)
        m_dwMaximalMegaBytes = megaBytes;
    else
        return;
    m_eMode = mode;
}

std::string CVarnisArchiveFolder::GetPath() const
{
    std::string path = m_strPath;
    if (!path.empty() && path[0] == '.') {
        std::string dir = ProjectDirectory(m_pArchive ? m_pArchive->GetFilePath() : std::string());
        // Drops the dot and the separator after it. With the project "/data/p/a.x", the stored
        // ".\Sub\1" becomes "/data/p/Sub\1" here and "/data/p/Sub/1" at the end.
        if (path.size() >= 2) {
            path = dir + path.substr(2);
        } else {
            // For "." alone the trailing slash goes, since callers append "/" and a name
            // themselves; a lone "/" is kept.
            while (dir.size() > 1 && dir.back() == '/')
                dir.pop_back();
            path = dir;
        }
    }
    // Only a path that begins with "/" lies here: not a share, a drive or its root.
    if (path.empty() || path[0] != '/')
        return {};
    // Must come after the test above: a share such as "\\server\x" would begin with "/" once
    // converted and pass for a local path.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Logs each distinct text once while it is remembered. The text holds the project, number and
// stored path, so a changed path is told again.
void CVarnisArchiveFolder::ReportUnreachable() const
{
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::string project = m_pArchive ? m_pArchive->GetFilePath() : std::string();
    const std::string text = "'" + project + "': sub-archive " + std::to_string(m_nNumber) + " (path '" + m_strPath +
                             "') does not resolve here and counts as empty";
    {
        // Guards only the shared set; the block ends before the log is written, so other threads
        // do not wait for that.
        std::lock_guard<std::mutex> lock(mutex);
        if (told.size() >= kToldLimit)
            told.clear(); // bounded: a process that meets thousands may tell one again
        if (!told.insert(text).second)
            return;
    }
    WriteErrorLog(kUnreachableCategory, text);
}

bool CVarnisArchiveFolder::IsEmpty() const
{
    const std::string path = GetPath();
    if (path.empty()) {
        ReportUnreachable();
        return true;
    }
    std::vector<std::string> points;
    FindSubfolders(path, points, GUIDTextMask());
    // Only subfolders named like a GUID are looked at, and *.dat files alone do not make the
    // sub-archive count as filled. Without such subfolders the result is true.
    return std::none_of(points.begin(), points.end(), [&](const std::string& name) {
        const std::string folder = path + "/" + name;
        return FolderHasEntry(folder, "*.sam") || FolderHasEntry(folder, "*.inf");
    });
}

uint64_t CVarnisArchiveFolder::GetFreeDiskSpace() const
{
    const std::string path = GetPath();
    if (path.empty()) {
        ReportUnreachable();
        // With no free space, an active folder in the remaining or maximal mode counts as full in
        // IsFull.
        return 0;
    }
    return GetAvailableDiskSpace(path);
}

uint32_t CVarnisArchiveFolder::GetRemainingDiskSpaceInMB() const
{
    if (m_eMode == PQARCHIVE_MODE_REMAINING) {
        const uint64_t freeMB = GetFreeDiskSpace() / kMegaByte;
        // Compared before subtracting, as the unsigned difference would wrap. 500 MB free with 200
        // to be kept gives 300; 150 free gives 0.
        return freeMB > m_dwRemainingMegaBytes
                   ? static_cast<uint32_t>(std::min<uint64_t>(freeMB - m_dwRemainingMegaBytes, UINT32_MAX))
                   : 0;
    }
    if (m_eMode == PQARCHIVE_MODE_MAXIMAL) {
        uint32_t folders = 0, files = 0;
        uint64_t bytes = 0;
        CVarnisArchiveFolderVisitor().CalculateUsedResources(*this, folders, files, bytes);
        // Rounds down, so a limit of 100 MB with 99.5 MB in use still leaves 1.
        const uint64_t usedMB = bytes / kMegaByte;
        return m_dwMaximalMegaBytes > usedMB ? static_cast<uint32_t>(m_dwMaximalMegaBytes - usedMB) : 0;
    }
    return 0;
}

bool CVarnisArchiveFolder::IsFull() const
{
    // An inactive folder is judged by its content alone: it is full as soon as it holds data,
    // whatever space is left.
    if (!m_bActive)
        return !IsEmpty();
    if (m_eMode != PQARCHIVE_MODE_REMAINING && m_eMode != PQARCHIVE_MODE_MAXIMAL)
        return false;
    const uint64_t points = m_pArchive ? m_pArchive->GetMeasuringPointCount() : 0;
    // A negative setting counts as 0; cast to uint64_t as it stands, it would become a huge
    // reserve.
    const uint64_t perPoint = static_cast<uint64_t>(std::max(GetVarnisApp().m_nMinimumArchiveSizePerDevice, 0));
    // Half the minimum size for each point: 10 points at 5 MB reserve 25 MB. Even a reserve of 0
    // means full when less than one whole megabyte is free.
    const uint64_t reserveMB = points * perPoint / 2;
    if (reserveMB >= GetFreeDiskSpace() / kMegaByte)
        return true;
    return GetRemainingDiskSpaceInMB() == 0;
}

void CVarnisArchiveFolderVisitor::CalculateUsedResources(const CVarnisArchiveFolder& folder, uint32_t& folders,
                                                         uint32_t& files, uint64_t& bytes) const
{
    // Cleared before the path is looked at, so an unresolved folder reports zeros and not what the
    // caller's variables held.
    folders = 0;
    files = 0;
    bytes = 0;
    const std::string path = folder.GetPath();
    if (path.empty())
        return;
    std::vector<std::string> points;
    FindSubfolders(path, points, GUIDTextMask());
    std::vector<std::string> names;
    for (const auto& point : points)
        for (const char* mask : {"*.Inf", "*.Sam", "*.Dat"})
            FindFiles(path + "/" + point, names, mask, true);
    folders = static_cast<uint32_t>(points.size());
    files = static_cast<uint32_t>(names.size());
    // Counts whole blocks, plus one more for a length that is an exact multiple: 1 byte gives
    // 4096, 4096 bytes give 8192. A negative length counts as 0 and still takes one block.
    for (const auto& name : names)
        bytes += (static_cast<uint64_t>(std::max<int64_t>(GetFileLength(name), 0)) / kBlock + 1) * kBlock;
}
