// A small archive from arbitrary bytes: the input holds, split at lines
// "====", the project file, the measuring point's "ConfData.Inf" (none when
// empty), the samples and data files of one channel, which land in the
// sub-archive folder "PQArch01", and the channel's file name (8 hexadecimal
// digits; a voltage channel's when missing). The archive is opened and every
// channel of the measuring point read over its time range and over the
// range's second half: opening and reading must not crash, and a read gives
// only samples with values and valid times, no more values than the data
// file holds. The same archive is then read through the C interface
// (IVRDBR...), which must give the same answers, refreshed as well; every
// array it hands back is released. A project that names a sub-archive
// outside the archive's folder is not built (reading takes read locks in
// every sub-archive).
#include "FuzzFolder.h"

#include "Varnis/VarnisC.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"
#include "Varnis/xml/UxXMLDOM.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kGuidText = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);
const std::string kSplit = "\n====\n";

char g_folder[] = "/tmp/archivereadfuzz.XXXXXX"; // outlives every destructor

const std::string& Folder()
{
    return fuzzfolder::Make(g_folder);
}

void Write(const std::string& path, const std::string& content)
{
    fuzzfolder::WriteFile(path, content.data(), content.size());
}

std::vector<std::string> Split(const std::string& input)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; parts.size() < 4 && (next = input.find(kSplit, at)) != std::string::npos;
         at = next + kSplit.size())
        parts.push_back(input.substr(at, next - at));
    parts.push_back(input.substr(at));
    parts.resize(5);
    return parts;
}

std::string ChannelFileName(const std::string& text)
{
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char ch) {
            return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
        }))
        return kChannel.GetFileNamePart();
    return text;
}

// "." or one folder below it; a path that begins with neither "." nor "/"
// does not resolve at all.
bool StaysInside(const std::string& path)
{
    if (path.empty() || (path[0] != '.' && path[0] != '/'))
        return true;
    if (path == ".")
        return true;
    if (path.size() < 3 || path[0] != '.' || (path[1] != '\\' && path[1] != '/') || path.size() > 18)
        return false;
    for (size_t i = 2; i < path.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(path[i])) && path[i] != '_')
            return false;
    return true;
}

bool PathsStayInside(const CUx_XMLDOMNode& node)
{
    int32_t count = 0;
    node.GetAttributeCount(count);
    for (int32_t i = 0; i < count; ++i) {
        std::string name, value;
        node.GetAttributeName(i, name);
        node.GetAttributeValue(i, value);
        if (::strcasecmp(name.c_str(), "Path") == 0 && !StaysInside(value))
            return false;
    }
    node.GetChildCount(count);
    for (int32_t i = 0; i < count; ++i) {
        CUx_XMLDOMNode child;
        if (node.GetChild(i, child) == S_OK && !PathsStayInside(child))
            return false;
    }
    return true;
}

bool ProjectStaysInside(const std::string& project)
{
    CUx_XMLDOMDocument doc;
    CUx_XMLDOMNode root;
    return doc.LoadInMemory(std::vector<uint8_t>(project.begin(), project.end())) == S_OK &&
           doc.GetDocumentNode(root) == S_OK && PathsStayInside(root);
}

// What the connector keeps: samples with values, valid times and a kind
// that reading yields (digits come back as floats), each with no more
// values than the data file holds (blocks of a broken samples file may
// share records).
void CheckSamples(const std::vector<CVarnisSample>& samples, size_t dataBytes)
{
    for (const CVarnisSample& s : samples) {
        if (s.GetNrOfValues() == 0 || s.GetStartTime().IsInvalidTS() || s.GetEndTime().IsInvalidTS() ||
            s.GetFormatID() == FID_Digit || CVarnisSample::ElementSize(s.GetFormatID()) == 0)
            std::abort(); // a sample that reading does not give
        // A float may have been a 2-byte digit in the file.
        const uint32_t stored = s.GetFormatID() == FID_Float ? 2 : CVarnisSample::ElementSize(s.GetFormatID());
        if (uint64_t{s.GetNrOfValues()} * stored > dataBytes)
            std::abort(); // values that the data file does not hold
    }
}

// The answers of one reading in order: result codes, texts, ids, times and
// every sample's values.
class Transcript {
public:
    void Add(uint32_t value) { m_text.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void Add(const std::string& text)
    {
        Add(static_cast<uint32_t>(text.size()));
        m_text += text;
    }
    void Add(const CPQUTCTimeStamp& time)
    {
        Add(time.GetSecondsSince1970());
        Add(uint32_t{time.GetMilliseconds()});
    }
    void Add(const SChannelID& id) { Add(id.m_wType * 0x10000u + id.m_bPhase * 0x100u + id.m_bValueType); }
    void Add(const CVarnisSample& sample)
    {
        Add(static_cast<uint32_t>(sample.GetFormatID()));
        Add(sample.GetStartTime());
        Add(sample.GetEndTime());
        Add(sample.GetNrOfValues());
        const size_t bytes = size_t{sample.GetNrOfValues()} * CVarnisSample::ElementSize(sample.GetFormatID());
        if (bytes > 0)
            m_text.append(reinterpret_cast<const char*>(sample.GetSBinaryArrayByte()), bytes);
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Reading through the archive object.
class ObjectReader {
public:
    uint32_t Init(const std::string& path) { return m_archive.Init(path); }
    uint32_t FilePath(std::string& path)
    {
        path = m_archive.GetArchiveFileName();
        return VARNIS_OK;
    }
    uint32_t ActivePath(std::string& path)
    {
        const CVarnisArchiveFolder* active = m_archive.GetActiveArchiveFolder();
        if (!active)
            return VARNIS_NO_ACTIVE_ARCHIVE;
        path = active->GetPath();
        return VARNIS_OK;
    }
    uint32_t Ids(const GUID& guid, std::vector<SChannelID>& ids) { return m_archive.GetArrayChannelsIDs(guid, ids); }
    uint32_t Range(const GUID& guid, CPQUTCTimeStamp& first, CPQUTCTimeStamp& last)
    {
        return m_archive.GetTimeRange(guid, first, last);
    }
    uint32_t Range(const GUID& guid, const SChannelID& id, CPQUTCTimeStamp& first, CPQUTCTimeStamp& last)
    {
        return m_archive.GetTimeRange(guid, id, first, last);
    }
    uint32_t Samples(const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                     std::vector<CVarnisSample>& samples)
    {
        CVarnisSampleArray found;
        const uint32_t result = m_archive.GetSamplesForTimeRange(guid, id, from, to, found);
        for (long i = 0; i < found.GetSize(); ++i)
            samples.push_back(found[i] ? *found[i] : CVarnisSample());
        return result;
    }
    uint32_t Empty(const GUID& guid, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, int32_t& empty)
    {
        int isEmpty = empty;
        const uint32_t result = m_archive.IsEmpty(guid, from, to, isEmpty);
        empty = isEmpty;
        return result;
    }
    uint32_t Refresh()
    {
        m_archive.Refresh();
        return VARNIS_OK;
    }

private:
    CVarnisArchive m_archive;
};

// Reading through the C interface; every array handed back is released.
class CReader {
public:
    uint32_t Init(const std::string& path) { return IVRDBRInitInstance(m_instance.get(), path.c_str()); }
    uint32_t FilePath(std::string& path) { return Text(IVRDBRGetArchiveFilePath, path); }
    uint32_t ActivePath(std::string& path) { return Text(IVRDBRGetActiveFolderPath, path); }
    uint32_t Ids(const GUID& guid, std::vector<SChannelID>& ids)
    {
        SChannelID* raw = nullptr;
        uint32_t count = 0;
        const uint32_t result = IVRDBRGetChannelIDs(m_instance.get(), &guid, &raw, &count);
        const std::unique_ptr<SChannelID[]> owned(raw);
        if ((raw == nullptr) != (count == 0))
            std::abort(); // an array for no ids, or none for some
        ids.assign(raw, raw + count);
        return result;
    }
    uint32_t Range(const GUID& guid, CPQUTCTimeStamp& first, CPQUTCTimeStamp& last)
    {
        return IVRDBRGetMeasuringPointTimeRange(m_instance.get(), &guid, &first, &last);
    }
    uint32_t Range(const GUID& guid, const SChannelID& id, CPQUTCTimeStamp& first, CPQUTCTimeStamp& last)
    {
        return IVRDBRGetChannelTimeRange(m_instance.get(), &guid, &id, &first, &last);
    }
    uint32_t Samples(const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                     std::vector<CVarnisSample>& samples)
    {
        CVarnisSample* raw = nullptr;
        uint32_t count = 0;
        const uint32_t result = IVRDBRGetSamples(m_instance.get(), &guid, &id, &from, &to, &raw, &count);
        const std::unique_ptr<CVarnisSample[]> owned(raw);
        if ((raw == nullptr) != (count == 0))
            std::abort();
        samples.assign(raw, raw + count);
        return result;
    }
    uint32_t Empty(const GUID& guid, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, int32_t& empty)
    {
        return IVRDBRIsMeasuringPointEmpty(m_instance.get(), &guid, &from, &to, &empty);
    }
    uint32_t Refresh() { return IVRDBRRefresh(m_instance.get()); }

private:
    struct Destroy {
        void operator()(CVarnisArchive* instance) const { IVRDBRDestroyInstance(instance); }
    };
    template <class Get>
    uint32_t Text(Get get, std::string& text)
    {
        char buffer[4096] = {};
        const uint32_t result = get(m_instance.get(), buffer, sizeof buffer);
        text = buffer;
        return result;
    }

    std::unique_ptr<CVarnisArchive, Destroy> m_instance{IVRDBRCreateInstance()};
};

template <class Reader>
void ReadSamples(Reader& reader, const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from,
                 const CPQUTCTimeStamp& to, size_t dataBytes, Transcript& out)
{
    std::vector<CVarnisSample> samples;
    out.Add(reader.Samples(guid, id, from, to, samples));
    CheckSamples(samples, dataBytes);
    out.Add(static_cast<uint32_t>(samples.size()));
    for (const CVarnisSample& s : samples)
        out.Add(s);
}

// Every channel over its time range and the range's second half.
template <class Reader>
void ReadChannels(Reader& reader, const GUID& guid, size_t dataBytes, Transcript& out)
{
    std::vector<SChannelID> ids;
    out.Add(reader.Ids(guid, ids));
    out.Add(static_cast<uint32_t>(ids.size()));
    for (const SChannelID& id : ids) {
        out.Add(id);
        CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
        out.Add(reader.Range(guid, id, first, last));
        out.Add(first);
        out.Add(last);
        if (first.IsInvalidTS() || last.IsInvalidTS() || last < first)
            continue;
        ReadSamples(reader, guid, id, first, last, dataBytes, out);
        const CPQMSecTimeSpan half((last.GetSecondsSince1970() - first.GetSecondsSince1970()) / 2, 0);
        ReadSamples(reader, guid, id, first + half, last, dataBytes, out);
        int32_t empty = -1;
        out.Add(reader.Empty(guid, first, last, empty));
        out.Add(static_cast<uint32_t>(empty));
    }
}

template <class Reader>
std::string Read(Reader& reader, const std::string& project, const GUID& guid, size_t dataBytes)
{
    Transcript out;
    const uint32_t init = reader.Init(project);
    out.Add(init);
    if (init != VARNIS_OK)
        return out.Text();
    std::string path;
    out.Add(reader.FilePath(path));
    out.Add(path);
    path.clear();
    out.Add(reader.ActivePath(path));
    out.Add(path);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    out.Add(reader.Range(guid, first, last));
    out.Add(first);
    out.Add(last);
    ReadChannels(reader, guid, dataBytes, out);
    out.Add(reader.Refresh());
    ReadChannels(reader, guid, dataBytes, out);
    return out.Text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char*>(data), size));
    if (!ProjectStaysInside(parts[0]))
        return 0;
    const std::string& root = Folder();
    const GUID guid = StringToGUID(kGuidText);
    const std::string point = root + "/PQArch01/" + GUIDToString(guid);
    std::filesystem::create_directories(point);
    const std::string project = root + "/Fuzz.PQArch";
    Write(project, parts[0]);
    if (!parts[1].empty())
        Write(point + "/ConfData.Inf", parts[1]);
    const std::string channel = point + "/" + ChannelFileName(parts[4]);
    Write(channel + ".Sam", parts[2]);
    Write(channel + ".Dat", parts[3]);

    std::string viaObject;
    bool answered = false;
    try {
        ObjectReader reader;
        viaObject = Read(reader, project, guid, parts[3].size());
        answered = true;
    } catch (const std::exception&) {
        // a file error is an answer too; the C interface gives a code for it
    }
    CReader reader;
    if (Read(reader, project, guid, parts[3].size()) != viaObject && answered)
        std::abort(); // the C interface read the archive otherwise
    // Lock files and folders that a project names go with the next input.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        std::filesystem::remove_all(entry.path());
    return 0;
}
