// The device's files: the device configuration file (".kqd"), the device
// parameter file, the connection-settings file, and the parameter print-out.
#include "KorQDev/device/KorDevice.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinaryOutput.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/common/KorCommon.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorDistortionRecording.h"
#include "KorQDev/rec/KorWorkRecording.h"

#include "common/KorPrint.h"
#include "device/DeviceInternals.h"
#include "device/StartText.h"

#include "Tamro32/ini/IniValues.h"
#include "Tamro32/ini/IniWriteSession.h"
#include "Tamro32/status/StatusWnd.h"

#include "Util/File.h"
#include "Util/Log.h"

#include <sys/stat.h>

namespace {

constexpr const char* kExtension = ".kqd";
constexpr const char* kTransferSection = "DataTransfer";
constexpr const char* kTimeSyncSection = "TimeSync";
constexpr unsigned kImportStatusId = 18995, kContinuousHeadingId = 18884, kDistortionHeadingId = 18885;

// The path with ".kqd" unless it ends with exactly that.
std::string WithExtension(const std::string& path)
{
    const std::string ext = kExtension;
    // The size test keeps the subtraction from wrapping on short paths. The comparison is
    // case-sensitive: "a.kqd" stays as it is, "a.KQD" becomes "a.KQD.kqd".
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return path;
    return path + ext;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // Anything stat can reach counts, a directory too; a failure for whatever reason counts as
    // absent.
    return ::stat(path.c_str(), &st) == 0;
}

// The components that take part in the parameter file and the print-out,
// found by their names; any of them may be missing.
struct DeviceParts {
    // These are plain pointers into the device's tree, not owned, and good only while the tree
    // stays unchanged.
    KorPrConnection* network = nullptr;
    // Entry 0 is output 1 and entry 1 is output 2.
    KorBinaryOutput* outputs[2] = {};
    KorCommon* common = nullptr;
    std::vector<KorContinuousRecording*> continuous;
    KorWorkRecording* work = nullptr;
    std::vector<KorDistortionRecording*> distortion;
};

template <class T>
T* Named(TvCfgComp* in, const std::string& name)
{
    // A null container, an unknown name and a component of another type all give null, so
    // FindParts need not test the containers it passes in.
    return in ? dynamic_cast<T*>(in->GetComp(name)) : nullptr;
}

// Looks the parts up by the currently loaded strings, the same ones BuildTree names them with. A
// component that bears another name counts as missing and is left out of the files and the
// print-out.
DeviceParts FindParts(KorDevice& device)
{
    using kordev::LoadString;
    DeviceParts parts;
    parts.network = dynamic_cast<KorPrConnection*>(kordev::FindComp(&device, kordev::kNetworkNameId));
    for (int n : {1, 2})
        parts.outputs[n - 1] =
            Named<KorBinaryOutput>(&device, LoadString(kordev::kBinaryOutputNameId) + " " + std::to_string(n));
    parts.common = dynamic_cast<KorCommon*>(kordev::FindComp(&device, kordev::kCommonNameId));
    TvCfgComp* continuous = kordev::FindComp(&device, kordev::kContinuousContainerNameId);
    for (unsigned id : kordev::kContinuousRecordingNameIds)
        if (auto* rec = Named<KorContinuousRecording>(continuous, LoadString(id)))
            parts.continuous.push_back(rec);
    parts.work = Named<KorWorkRecording>(continuous, LoadString(kordev::kWorkNameId));
    TvCfgComp* distortion = kordev::FindComp(&device, kordev::kDistortionContainerNameId);
    for (unsigned id : kordev::kDistortionRecordingNameIds)
        if (auto* rec = Named<KorDistortionRecording>(distortion, LoadString(id)))
            parts.distortion.push_back(rec);
    return parts;
}

// The recordings in the order of the parameter file: continuous, work,
// distortion.
template <class F>
void EachRecording(const DeviceParts& parts, F&& f)
{
    // The callback gets three different pointer types, so it has to be a generic lambda or
    // similar.
    for (KorContinuousRecording* rec : parts.continuous)
        f(rec);
    if (parts.work)
        f(parts.work);
    for (KorDistortionRecording* rec : parts.distortion)
        f(rec);
}

void PrintBlank(LinePrinter* printer) { kordev::PrintLine(printer, " "); }

} // namespace

// The device configuration file.

void KorDevice::Import(const std::string& path)
{
    const std::string format = kordev::LoadString(kImportStatusId);
    StatusWnd::Instance()->Append(kordev::FormatText(format, format.size() + path.size(), path.c_str()));
    const std::string file = WithExtension(path);
    // Tested before anything is changed: on a wrong path the exception leaves the device with its
    // present connection and settings.
    if (!Exists(file))
        throw CFileException(CFileException::fileNotFound, -1, file);
    tamro::IniWriteSession session(file); // one read of the file
    // SetConnectionCfg does not delete the configuration it replaces, so the old one is released
    // here first.
    ReleaseConnectionCfg();
    SetConnectionCfg(CKorQDevConnectionmanager::Instance().AddConnectionCfg(file));
    ImportTransferSettings(file);
    TvCfgCtr::Import(file);
}

int KorDevice::Export(const std::string& path)
{
    const std::string file = WithExtension(path);
    // A device without a configuration gets a new one, since the export below uses the pointer
    // without a test.
    if (!m_pConnectionCfg)
        SetConnectionCfg(CKorQDevConnectionmanager::Instance().AddConnectionCfg());
    // The file holds the device password: a new one is for its owner only.
    tamro::IniWriteSession session(file, sys::ProfileFile::Private);
    m_pConnectionCfg->Export(file);
    // The chain stops at the first failure, and Flush comes last, so the file is written only when
    // both the transfer settings and the component tree were exported.
    if (ExportTransferSettings(file) && TvCfgCtr::Export(file) && session.Flush())
        return 1;
    session.Discard(); // all or nothing: the file stays as it was
    ::LogMsgLn("KorDevice::Export - %s could not be written, left unchanged", file.c_str());
    return 0;
}

void KorDevice::ImportTransferSettings(const std::string& file)
{
    const char* path = file.c_str();
    std::string start;
    tamro::import(path, kTransferSection, "Start", start, "");
    // The current time stands unless the file gives a readable one; a missing entry is accepted
    // silently, an unreadable one is logged.
    m_TransferInfo.Start = kordev::CurrentUtc();
    if (!start.empty()) {
        if (const auto parsed = kordev::ParseStartText(start))
            m_TransferInfo.Start = *parsed;
        else
            ::LogMsgLn("KorDevice::Import - \"Start\" = \"%s\" of %s is no time, the transfer starts now", start.c_str(),
                       path);
    }
    int minutes = 1;
    tamro::import(path, kTransferSection, "Interval", minutes, 1);
    // The file counts in minutes, the span in seconds: 15 becomes 900.
    m_TransferInfo.Interval = CPQMSecTimeSpan(static_cast<uint32_t>(minutes) * 60u, 0);
    tamro::import(path, kTransferSection, "SizeRingBuffer", m_TransferInfo.RingBufferSize, 0);

    // These are the values for a file without the section: synchronisation off, interval 1440,
    // NoConnection on. Each is repeated as the default in its import call, so change both
    // together.
    int enabled = 0, interval = 1440, noConnection = 1;
    tamro::import(path, kTimeSyncSection, "Enabled", enabled, 0);
    tamro::import(path, kTimeSyncSection, "Interval", interval, 1440);
    tamro::import(path, kTimeSyncSection, "NoConnection", noConnection, 1);
    SetTimeSync(enabled != 0, static_cast<unsigned>(interval), noConnection != 0);
}

int KorDevice::ExportTransferSettings(const std::string& file)
{
    const char* path = file.c_str();
    // The reverse of the import, in whole minutes: 900 seconds give 15, while 90 give 1 and lose
    // the rest.
    const auto minutes = static_cast<uint32_t>(m_TransferInfo.Interval.GetDWTime() / 60);
    // Stops at the first entry that fails and returns 0, upon which Export discards the session.
    // The switches are written as 1 or 0, which the import reads back as nonzero or zero.
    return tamro::ExportValue(path, kTransferSection, "Start", kordev::FormatStartText(m_TransferInfo.Start)) &&
           tamro::ExportValue(path, kTransferSection, "Interval", minutes) &&
           tamro::ExportValue(path, kTransferSection, "SizeRingBuffer", m_TransferInfo.RingBufferSize) &&
           tamro::ExportValue(path, kTimeSyncSection, "Enabled", m_bTimeSyncEnabled ? 1 : 0) &&
           tamro::ExportValue(path, kTimeSyncSection, "Interval", static_cast<uint32_t>(m_nTimeSyncInterval)) &&
           tamro::ExportValue(path, kTimeSyncSection, "NoConnection", m_bTimeSyncNoConnection ? 1 : 0);
}

// The device parameter file and the connection-settings file.

void KorDevice::MakeASCIIParams(const std::string& path)
{
    tamro::IniWriteSession session(path);
    // Parts that are missing are simply not written; the others still are.
    const DeviceParts parts = FindParts(*this);
    if (parts.network)
        parts.network->MakeASCIIParams(path);
    if (parts.common)
        parts.common->MakeASCIIParams(path);
    for (KorBinaryOutput* out : parts.outputs)
        if (out)
            out->MakeASCIIParams(path);
    EachRecording(parts, [&](auto* rec) { rec->MakeASCIIParams(path); });
    // Ends the session's work once the last part has put its parameters in.
    session.Flush();
}

// The common settings come after the binary outputs here; the network
// parameters first, as the others read with its frequency and voltage.
void KorDevice::ReadASCIIParams(const std::string& path)
{
    // Not flushed at the end, as this pass only reads.
    tamro::IniWriteSession session(path);
    const DeviceParts parts = FindParts(*this);
    if (parts.network)
        parts.network->ReadASCIIParams(path);
    for (KorBinaryOutput* out : parts.outputs)
        if (out)
            out->ReadASCIIParams(path);
    if (parts.common)
        parts.common->ReadASCIIParams(path);
    EachRecording(parts, [&](auto* rec) { rec->ReadASCIIParams(path); });
}

void KorDevice::MakeCommParams(const std::string& path)
{
    tamro::IniWriteSession session(path);
    // Without a connection component nothing is put into the session before the flush.
    if (auto* conn = dynamic_cast<KorDevConnection*>(kordev::FindComp(this, kordev::kDevConnectionNameId)))
        conn->MakeCommParams(path);
    session.Flush();
}

void KorDevice::ReadCommParams(const std::string& path)
{
    tamro::IniWriteSession session(path);
    // Without a connection component the call has no effect on the device.
    if (auto* conn = dynamic_cast<KorDevConnection*>(kordev::FindComp(this, kordev::kDevConnectionNameId)))
        conn->ReadCommParams(path);
}

// The print-out of the parameters: the connection first, the device-side
// connection settings left out, a heading before each group of recordings.
void KorDevice::GetPrintLinesPar(LinePrinter* printer)
{
    const DeviceParts parts = FindParts(*this);
    if (m_pConnectionCfg)
        m_pConnectionCfg->GetPrintLines(printer);
    PrintBlank(printer);
    // The casts give the list one element type; a null part stays null and is passed over together
    // with its blank line, so it leaves no gap.
    for (TvCfgComp* comp : {static_cast<TvCfgComp*>(parts.network), static_cast<TvCfgComp*>(parts.outputs[0]),
                            static_cast<TvCfgComp*>(parts.outputs[1]), static_cast<TvCfgComp*>(parts.common)})
        if (comp) {
            comp->GetPrintLines(printer);
            PrintBlank(printer);
        }
    // The heading is printed even when no continuous recording is found; the same goes for the
    // distortion heading.
    kordev::PrintLine(printer, kordev::LoadString(kContinuousHeadingId));
    for (KorContinuousRecording* rec : parts.continuous) {
        rec->GetPrintLines(printer);
        PrintBlank(printer);
    }
    if (parts.work)
        parts.work->GetPrintLines(printer);
    kordev::PrintLine(printer, kordev::LoadString(kDistortionHeadingId));
    for (size_t i = 0; i < parts.distortion.size(); ++i) {
        parts.distortion[i]->GetPrintLines(printer);
        // Blank lines stand only between the recordings: eleven of them get ten, and none follows
        // the last.
        if (i + 1 < parts.distortion.size())
            PrintBlank(printer);
    }
}
