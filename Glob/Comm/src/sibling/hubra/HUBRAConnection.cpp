/*
 * Turns a caller's data into a job request with a binary header, runs it as a CHUBRAJob over the
 * sliding-window connection and, for synchronous jobs, unwraps the reply. StartPTDevJob puts a
 * device descriptor between header and data and starts the job without unwrapping a reply here;
 * DoHbJob goes through the synchronous record and checks and decodes what came back. Both take the
 * text flag from the port's properties and pass it on in the record's user value, which the job
 * reads during its setup.
 */
#include "Comm/HUBRAConnection.h"

#include "Comm/CommResults.h"
#include "Comm/HUBRAProtocol.h"
#include "Comm/Port.h"
#include "Util/GlbMem.h"
#include "platform/sys/Clock.h"
#include "sibling/hubra/HUBRAJob.h"

#include <cstring>
#include <memory>

using namespace comm;
using namespace HUBRAStuff;

namespace {

void PutLE(unsigned char* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

CHUBRAConnection::CHUBRAConnection() { SetDevTO(kDefaultDevTimeoutMs); }

// Called here because virtual calls no longer reach this class once its destructor has finished.
CHUBRAConnection::~CHUBRAConnection() { PreDestruct(); }

uint32_t CHUBRAConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    // The protocol is deleted even on this early failure, so the caller must not use it after a
    // failed call without a port.
    if (!port) {
        delete protocol;
        return kErrState;
    }
    const int size = (port->GetPropertyFlags() & CPort::kPropTcpLink) ? kPacketBufSize : kLineBufSize;
    uint32_t rc = CSlWConnection::Init(port, protocol, address, portParam, kWindowSize, size, size);
    if (rc == 0)
        sys::SleepMs(kInitPauseMs);
    return rc;
}

CJob* CHUBRAConnection::CreateJob(bool fileIsTemporary) { return new CHUBRAJob(fileIsTemporary); }

bool CHUBRAConnection::TextNeeded()
{
    CPort* port = nullptr;
    GetInfo(port);
    return port && (port->GetPropertyFlags() & CPort::kPropAsciiConversion);
}

uint32_t CHUBRAConnection::DevJobTimeout(int deviceType, uint32_t timeoutMs)
{
    uint32_t ms = timeoutMs + kDevJobExtraMs;
    // The minimum for type 64 is applied after the extra time has been added.
    if (deviceType == 64 && ms < kType64MinMs)
        ms = kType64MinMs;
    return ms;
}

uint32_t CHUBRAConnection::StartPTDevJob(const void* data, uint32_t length, const char* fileName,
                                         CommResTp& record, uint32_t timeoutMs, const WndMsgTp* wndMsg,
                                         int deviceType, int deviceAddress)
{
    if (deviceType < 16 || deviceType > 64 || !data || length == 0) {
        record.SetEndResult(kErrParam);
        return kErrParam;
    }
    const bool text = TextNeeded();
    CGlbMem request;
    if (!request.SetSize(kJobHeaderBytes + kDescriptorBytes) || !request.AddTail(data, length)) {
        record.SetEndResult(kErrNoMemory);
        return kErrNoMemory;
    }
    unsigned char* p = request.GetPtr();
    // The transaction id stays 0 here; CHUBRAJob::Setup writes the real one. The length covers the
    // descriptor and the data, but not the header itself.
    PackJobHeader(JobHeader{static_cast<uint8_t>(text ? 1 : 0), 0, 0, kDescriptorBytes + length}, p);
    unsigned char* d = p + kJobHeaderBytes;
    std::memset(d, 0, kDescriptorBytes);
    // Little-endian fields at fixed offsets, with bytes 14 and 15 left zero. CHUBRAJob::AttachFile
    // patches the fields at 10 and 16, so both places must agree on this layout.
    PutLE(d, static_cast<uint32_t>(deviceType), 2);
    PutLE(d + 2, static_cast<uint32_t>(deviceAddress), 2);
    PutLE(d + 4, 1, 2);
    PutLE(d + 6, timeoutMs, 4);
    PutLE(d + 10, static_cast<uint32_t>(record.m_UserValue), 4);
    PutLE(d + 16, length, 4);
    const uint32_t flags = kFlagDeviceJob | kFlagDeviceReply | (text ? kFlagText : 0) |
                           static_cast<uint32_t>(deviceType & 0xFFFF) << 8;
    // The low half is replaced only after its old value went into the descriptor; the high half is
    // kept. The device type lies in bits 8 to 23, so type 64 adds 0x4000.
    record.m_UserValue = (record.m_UserValue & ~uint64_t{0xFFFFFFFF}) | flags;
    return StartJob(request.GetPtr(), request.GetSize(), fileName, record, DevJobTimeout(deviceType, timeoutMs),
                    wndMsg, -1, -1);
}

uint32_t CHUBRAConnection::DoHbJob(const void* data, int length, CGlbMem& reply, uint8_t& type, uint32_t timeoutMs)
{
    reply.SetSize(0);
    if (length < 0)
        return kErrParam;
    // Nothing to send counts as success: no job runs, `reply` is empty and `type` keeps its value.
    if (!data || length == 0)
        return 0;
    if (uint32_t rc = RecycleSyncJob())
        return rc;
    if (timeoutMs == 0)
        timeoutMs = GetDevTO();
    const bool text = TextNeeded();
    CommResTp& record = GetSyncRes();
    if (text)
        record.m_UserValue |= kFlagText;
    CGlbMem request;
    if (!request.SetSize(kJobHeaderBytes) || !request.AddTail(data, static_cast<uint32_t>(length)))
        return kErrNoMemory;
    PackJobHeader(JobHeader{static_cast<uint8_t>(text ? 1 : 0), type, 0, static_cast<uint32_t>(length)},
                  request.GetPtr());
    const WndMsgTp wnd = GetCallbackWnd();
    uint32_t rc = DoJob(request.GetPtr(), request.GetSize(), nullptr, record, timeoutMs, wnd.IsSet() ? &wnd : nullptr);
    if (rc != 0 || record.m_Data.GetSize() == 0)
        return rc;
    CGlbMem& got = record.m_Data;
    if (got.GetSize() < kJobHeaderBytes)
        return kErrInternal;
    const JobHeader header = UnpackJobHeader(got.GetPtr());
    type = header.type;
    // Header and data must match exactly in size; the sum is made in 64 bits so that a huge length
    // cannot wrap round to a match.
    if (uint64_t{header.length} + kJobHeaderBytes != got.GetSize())
        return kErrInternal;
    got.DeleteHead(kJobHeaderBytes);
    if (header.textFlag) {
        std::unique_ptr<CASCIIBinConv> conv;
        // The same choice as in CHUBRAJob::ConvertToText, since the two text forms differ in their
        // lead characters.
        if (record.m_UserValue & kFlagDeviceJob)
            conv = std::make_unique<CCommASCIIBinConv>();
        else
            conv = std::make_unique<CHb16ASCIIBinConv>();
        const int n = conv->ASCIIToBin(got.GetPtr(), static_cast<int>(got.GetSize()), nullptr, 0);
        // Text that yields no bytes at all is an error too, not an empty reply.
        if (n < 0 || (n == 0 && got.GetSize() > 0))
            return kErrInternal;
        got.SetSize(static_cast<uint32_t>(n));
    }
    reply.Move(got);
    return 0;
}
