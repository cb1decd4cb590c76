/*
 * Runs the jobs for the configured devices on one thread, in the order they were posted. Post
 * queues a block, Run takes it out, Execute checks and decodes it, RunJob drives the device, and
 * the reply goes to the answer sink on the same thread. A slow job therefore holds up those behind
 * it, whatever their device. The lock guards only the queue; the device list needs none because it
 * changes only while the thread is not running.
 */
#include "commserver/SWDevice.h"

#include "KorQDev/command/CommCmdTp.h"
#include "KorQDev/comm/CommCmdInterface.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/ReDirDeviceList.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/RPCPacket.h"
#include "Util/File.h"
#include "Util/Log.h"
#include "platform/sys/Wait.h"

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <unistd.h>

namespace commserver {

namespace {

constexpr uint16_t kMsgJob = 0x0227, kMsgInterrupt = 0x0204, kMsgResume = 0x0203;
// A job's header is the 8 common bytes plus three 32-bit fields: the device id at 8, the command
// at 12 and the payload length at 16.
constexpr size_t kHeaderSize = 8, kJobHeaderSize = 20;
constexpr uint32_t kNotSupported = 0x4000A;
constexpr uint32_t kIdentTimeoutMs = 2000;
constexpr int kStatusFile = 4;
// The device's reboot time after a restart, as a direct link waits it.
constexpr uint32_t kRestartWaitMs = 250 * 500;

// Neither reader checks its offset, so the caller must have checked the block's size.
uint16_t U16(const std::string& s, size_t at) { return rpc::GetU16(reinterpret_cast<const unsigned char*>(s.data()) + at); }
uint32_t U32(const std::string& s, size_t at) { return rpc::GetU32(reinterpret_cast<const unsigned char*>(s.data()) + at); }

std::string Bytes(const CGlbMem& m) { return {reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()}; }

// The reply to job `command` of device `id`.
std::string JobReply(int id, uint32_t command, uint32_t result, const std::string& data)
{
    std::string reply;
    rpc::AppendU16(reply, kMsgJob);
    rpc::AppendU16(reply, 0);
    // Counts what follows the first 8 bytes: the id (4), then command, result and data length
    // (12), then the data. Ten bytes of data give 26 here and a reply of 34 bytes.
    rpc::AppendU32(reply, static_cast<uint32_t>(4 + 12 + data.size()));
    rpc::AppendU32(reply, static_cast<uint32_t>(id));
    rpc::AppendU32(reply, command);
    rpc::AppendU32(reply, result);
    rpc::AppendU32(reply, static_cast<uint32_t>(data.size()));
    return reply + data;
}

// A private directory for the status file, removed with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "commserverXXXXXX").string();
        // mkdtemp puts the real name into the pattern itself. On failure the path stays empty,
        // which users of the class must check.
        if (::mkdtemp(pattern.data()))
            m_Path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing when something cannot be removed.
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

} // namespace

struct SWDevice::Device {
    KorQDeviceCfg cfg;
    std::unique_ptr<KorDevice> device;
    bool restarting = false; // the reboot wait follows the answer
    // Logged on by a client's own log-on job, until its log-off (or a close
    // or restart): a command of its own then needs no log-on around it.
    bool loggedOn = false;
};

SWDevice::SWDevice(std::vector<KorQDeviceCfg> devices, AnswerSink answer)
    : m_Cfgs(std::move(devices)), m_Answer(std::move(answer))
{
}

SWDevice::~SWDevice() { Stop(); }

bool SWDevice::Start(std::string& error)
{
    m_pManager = std::make_unique<CKorQDevLinkManager>();
    // Registered before the first import and taken back in Stop only after the devices are gone;
    // keep this nesting.
    CKorQDevConnectionmanager::SetInstance(m_pManager.get());
    for (const KorQDeviceCfg& cfg : m_Cfgs) {
        auto dev = std::make_unique<Device>();
        dev->cfg = cfg;
        dev->device = std::make_unique<KorDevice>();
        try {
            dev->device->Import(cfg.file);
        } catch (const CException&) {
            error = "device " + cfg.name + ": cannot read " + cfg.file;
            Stop();
            return false;
        }
        // Later code uses the command interface without a null check, so a device that has none
        // must be refused here.
        if (!dev->device->GetCommCmdInterface() || dev->device->IsRedirConnection()) {
            error = "device " + cfg.name + ": " + cfg.file + " names no device link";
            Stop();
            return false;
        }
        m_Devices.push_back(std::move(dev));
    }
    if (!m_Thread.Start([this](sys::Event& stop) { Run(stop); })) {
        error = "no thread";
        Stop();
        return false;
    }
    return true;
}

void SWDevice::Stop()
{
    // The thread must have ended before the devices are touched, since a running job uses them
    // without a lock. This waits as long as that job takes.
    m_Thread.StopAndWait(sys::kInfinite);
    for (auto& dev : m_Devices)
        if (CCommCmdInterface* cmd = dev->device->GetCommCmdInterface())
            cmd->Close(true);
    m_Devices.clear();
    if (m_pManager) {
        CKorQDevConnectionmanager::SetInstance(nullptr);
        m_pManager.reset();
    }
    std::lock_guard lock(m_Lock);
    // Blocks still waiting are dropped without an answer.
    m_Queue.clear();
}

void SWDevice::Post(uint32_t linkId, uint16_t number, std::string block)
{
    {
        std::lock_guard lock(m_Lock);
        m_Queue.push_back({linkId, number, 0, std::move(block)});
    }
    m_QueueEvent.Set();
}

void SWDevice::Run(sys::Event& stop)
{
    while (!stop.IsSet()) {
        Done job;
        {
            std::lock_guard lock(m_Lock);
            if (!m_Queue.empty()) {
                job = std::move(m_Queue.front());
                m_Queue.pop_front();
            }
        }
        // Number 0 means that nothing was taken from the queue, so blocks have to be posted with
        // another number.
        if (job.number == 0) {
            sys::WaitAny({&stop, &m_QueueEvent}, {}, sys::kInfinite);
            continue;
        }
        // The reply field brought the request this far. It is moved out first because Execute
        // clears its reply argument before it reads the block.
        std::string block = std::move(job.reply);
        job.result = Execute(block, job.reply);
        // Answered from here: no other thread is woken on the way.
        if (m_Answer)
            m_Answer(job);
        // Comes after the answer, so the client that asked for a restart does not wait for the
        // reboot; the jobs queued behind it do.
        FinishRestarts(stop);
    }
}

void SWDevice::FinishRestarts(sys::Event& stop)
{
    for (auto& dev : m_Devices) {
        if (!std::exchange(dev->restarting, false))
            continue;
        // 250 * 500 ms is 125 s; a stop ends the wait early, and the device is closed all the
        // same.
        stop.Wait(kRestartWaitMs);
        if (CCommCmdInterface* cmd = dev->device->GetCommCmdInterface())
            cmd->Close(true);
    }
}

uint32_t SWDevice::Restart(Device& dev)
{
    CCommCmdInterface& cmd = *dev.device->GetCommCmdInterface();
    if (const uint32_t rc = cmd.Open(true))
        return rc;
    uint32_t rc = cmd.Logon(true);
    if (rc != 0) {
        cmd.Close(true);
        return rc;
    }
    CKorQDevConnection* conn = dev.device->GetConnection(true);
    rc = conn ? conn->RestartDevice() : kNotSupported;
    cmd.Logoff(true);
    dev.restarting = true;
    return rc;
}

SWDevice::Device* SWDevice::Find(int id)
{
    // With an id given twice, the first device in the configuration's order is the one found.
    for (auto& dev : m_Devices)
        if (dev->cfg.id == id)
            return dev.get();
    return nullptr;
}

// Results travel on two levels. The return value tells whether the block was understood, while a
// job's own result goes inside the reply. A job for an unknown device thus returns 0 with
// kErrNoDevice in the reply.
uint32_t SWDevice::Execute(const std::string& block, std::string& reply)
{
    reply.clear();
    // The size test comes first, as it guards both the read at offset 4 and the subtraction. A job
    // block of 28 bytes must say 20 here and 8 in the payload length checked below.
    if (block.size() < kHeaderSize || U32(block, 4) != block.size() - kHeaderSize)
        return comm::kErrParam;
    switch (U16(block, 0)) {
    case kordev::kDeviceListRequest: {
        std::vector<kordev::RedirDeviceEntry> entries;
        for (const KorQDeviceCfg& cfg : m_Cfgs)
            entries.push_back({cfg.id, cfg.name});
        reply = kordev::DeviceListReply(entries);
        return 0;
    }
    case kMsgInterrupt:
        // The message is only counted and logged; no job is held back by it.
        LogMsgLn("SWDevice - data transfer interrupted (%d).", ++m_Interrupts);
        return 0;
    case kMsgResume:
        LogMsgLn("SWDevice - data transfer resumed (%d).", ++m_Resumes);
        return 0;
    case kMsgJob: break;
    default: return comm::kErrNotSupported;
    }
    if (block.size() < kJobHeaderSize || U32(block, 16) != block.size() - kJobHeaderSize)
        return comm::kErrParam;
    const int id = static_cast<int>(U32(block, 8));
    const uint32_t command = U32(block, 12);
    Device* dev = Find(id);
    std::string data;
    const uint32_t result = dev ? RunJob(*dev, command, block.substr(kJobHeaderSize), data) : kErrNoDevice;
    reply = JobReply(id, command, result, data);
    return 0;
}

uint32_t SWDevice::RunJob(Device& dev, uint32_t command, const std::string& payload, std::string& data)
{
    KorDevice& device = *dev.device;
    CCommCmdInterface& cmd = *device.GetCommCmdInterface();
    CGlbMem buffer;
    buffer.AddTail(static_cast<unsigned long>(payload.size()), payload.data());
    switch (command) {
    case CmdSendParameters:
    case CmdSendTime:
    case CmdStartRecordingAt:
    case CmdRecordInterval: return cmd.ExecuteCommand(static_cast<CommCmdTp>(command), true, &buffer);
    case CmdLoadParameters: {
        CGlbMem file;
        const uint32_t rc = cmd.ExecuteCommand(CmdLoadParameters, true, &file);
        data = Bytes(file);
        return rc;
    }
    case CmdReadIdentification:
    case CmdShowDeviceStatus: {
        // These two use the connection directly, not through ExecuteCommand, so they open and log
        // on themselves and log off at the end.
        if (const uint32_t rc = cmd.Open(true))
            return rc;
        if (const uint32_t rc = cmd.Logon(true))
            return rc;
        CKorQDevConnection* conn = device.GetConnection(true);
        uint32_t rc = kNotSupported;
        if (conn && command == CmdReadIdentification) {
            CGlbMem object;
            // Six characters go out, without the literal's terminating zero.
            object.AddTail(6, "G00000");
            CommResTp record;
            rc = conn->SendCommand(object, record, kIdentTimeoutMs);
            if (rc == 0)
                data = Bytes(record.m_Data) + std::string(1, '\0');
        } else if (conn) {
            // RcvFile delivers into a file, hence the detour over the disk. The directory is
            // declared before the file and so is destroyed after it.
            ScratchDir dir;
            CFile file;
            const std::string path = dir.Path() + "/status";
            if (dir.Path().empty() || !file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite)) {
                rc = comm::kErrNoMemory;
            } else {
                rc = conn->RcvFile(kStatusFile, file, 0, 0, nullptr);
                std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
                file.SeekToBegin();
                // The data is handed on only when the transfer succeeded and the whole file could
                // be read back.
                if (rc == 0 && file.Read(bytes.data(), static_cast<unsigned>(bytes.size())) == bytes.size())
                    data = bytes;
                file.Close();
            }
        }
        // The result stays that of the transfer; what the log-off returns is not reported.
        cmd.Logoff(true);
        return rc;
    }
    case CmdStartRecording: return StartRecording(dev);
    case CmdLogon: {
        const uint32_t rc = cmd.ExecuteCommand(CmdLogon, true, nullptr);
        // A refused log-on also clears the mark of an earlier one.
        dev.loggedOn = rc == 0;
        return rc;
    }
    case CmdClose:
    // Cleared before the command runs, so the session counts as over even if the device refuses
    // the command.
    case CmdLogoff: dev.loggedOn = false; [[fallthrough]];
    case CmdOpen:
    case CmdStopRecording:
    case CmdStopRecordingAndClear: return cmd.ExecuteCommand(static_cast<CommCmdTp>(command), true, nullptr);
    case CmdRestartDevice: dev.loggedOn = false; return Restart(dev);
    default: return kNotSupported;
    }
}

uint32_t SWDevice::StartRecording(Device& dev)
{
    CCommCmdInterface& cmd = *dev.device->GetCommCmdInterface();
    // A client logs on before it asks for the start: the start alone then,
    // as its own log-off follows. Refused (the device ended the session
    // meanwhile), the command runs as a whole.
    if (std::exchange(dev.loggedOn, false)) {
        CKorQDevConnection* conn = dev.device->GetConnection(true);
        if (conn && conn->StartRecording(std::nullopt, std::nullopt) == 0) {
            // The exchange above cleared the mark, and only a start within the session restores
            // it. After the fallback it stays cleared until the client's next log-on job succeeds.
            dev.loggedOn = true;
            return 0;
        }
    }
    return cmd.ExecuteCommand(CmdStartRecording, true, nullptr);
}

} // namespace commserver
