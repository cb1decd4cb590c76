// A small archive from arbitrary bytes: the input holds, split at lines
// "====", the project file, the measuring point's "ConfData.Inf" (none when
// empty), the samples and data files of one channel, which land in the
// sub-archive folder "PQArch01", and the channel's file name (8 hexadecimal
// digits; a voltage channel's when missing). The archive is opened and every
// channel of the measuring point read over its time range and over the
// range's second half: opening and reading must not crash, and a read gives
// only samples with values and valid times, no more values than the data
// file holds. A project that names a sub-archive outside the archive's
// folder is not built (reading takes read locks in every sub-archive).
#include "FuzzFolder.h"

#include "Varnis/archive/VarnisArchive.h"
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
void CheckRead(CVarnisArchive& archive, const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from,
               const CPQUTCTimeStamp& to, size_t dataBytes)
{
    CVarnisSampleArray samples;
    if (archive.GetSamplesForTimeRange(guid, id, from, to, samples) != VARNIS_OK)
        return;
    for (long i = 0; i < samples.GetSize(); ++i) {
        const CVarnisSample* s = samples[i];
        if (!s || s->GetNrOfValues() == 0 || s->GetStartTime().IsInvalidTS() || s->GetEndTime().IsInvalidTS() ||
            s->GetFormatID() == FID_Digit || CVarnisSample::ElementSize(s->GetFormatID()) == 0)
            std::abort(); // a sample that reading does not give
        // A float may have been a 2-byte digit in the file.
        const uint32_t stored = s->GetFormatID() == FID_Float ? 2 : CVarnisSample::ElementSize(s->GetFormatID());
        if (uint64_t{s->GetNrOfValues()} * stored > dataBytes)
            std::abort(); // values that the data file does not hold
    }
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
    Write(root + "/Fuzz.PQArch", parts[0]);
    if (!parts[1].empty())
        Write(point + "/ConfData.Inf", parts[1]);
    const std::string channel = point + "/" + ChannelFileName(parts[4]);
    Write(channel + ".Sam", parts[2]);
    Write(channel + ".Dat", parts[3]);

    try {
        CVarnisArchive archive;
        if (archive.Init(root + "/Fuzz.PQArch") != VARNIS_OK)
            return 0;
        std::vector<SChannelID> ids;
        archive.GetArrayChannelsIDs(guid, ids);
        for (const SChannelID& id : ids) {
            CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
            if (archive.GetTimeRange(guid, id, first, last) != VARNIS_OK || first.IsInvalidTS() ||
                last.IsInvalidTS() || last < first)
                continue;
            CheckRead(archive, guid, id, first, last, parts[3].size());
            const CPQMSecTimeSpan half((last.GetSecondsSince1970() - first.GetSecondsSince1970()) / 2, 0);
            CheckRead(archive, guid, id, first + half, last, parts[3].size());
        }
    } catch (const std::exception&) {
        // a file error is an answer too
    }
    // Lock files and folders that a project names go with the next input.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        std::filesystem::remove_all(entry.path());
    return 0;
}
