// Raw bytes outside jobs, blocking and non-blocking descriptor I/O, echo
// suppression and the bytes held back for the next receive.
#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/PortStateMachine.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FdIo.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <typeinfo>

using namespace comm;

// Supplies the port's raw byte paths and the clean-up around them. The base raw send and receive
// only report kErrNotSupported; the descriptor helpers loop over partial writes or make one
// non-blocking read. Sending, receiving and flushing each have a post-processing hook, and these
// share m_EchoBuf and m_HeldBack under m_IoBufMutex. Sent bytes are noted as expected echo; a
// receive first puts held-back bytes ahead of the new ones, then strips the echo from the front.
// Cancelling or flushing forgets the echo but leaves held-back bytes in place.
uint32_t CPort::SendRaw(const void*, uint32_t, int, uint32_t) { return kErrNotSupported; }

uint32_t CPort::RcvRaw(void*, uint32_t, uint32_t& received, int)
{
    received = 0;
    return kErrNotSupported;
}

// With a gap, each byte goes out as its own SendRaw and the pause comes before every byte but the
// first, so three bytes have two pauses. A pause that reports a flag from `mask` stops the send
// with kErrCancelled.
uint32_t CPort::SendRawWithGaps(const void* data, uint32_t length, int portParam, uint32_t gapMs, uint32_t mask)
{
    uint32_t rc = 0;
    if (gapMs == 0) {
        rc = SendRaw(data, length, portParam, kRawSendTimeoutMs);
    } else {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (uint32_t i = 0; i < length && rc == 0; ++i) {
            if (i > 0) {
                uint32_t flags = 0;
                SleepUntilTrg(gapMs, mask, flags);
                if (flags & mask) {
                    rc = kErrCancelled;
                    break;
                }
            }
            rc = SendRaw(bytes + i, 1, portParam, kRawSendTimeoutMs);
        }
    }
    // CancelIO as defined here returns 0 for a negative or invalid descriptor; the send buffer is
    // flushed only in that case.
    if (rc != 0 && !CancelIO())
        FlushSendBuf(portParam);
    return rc;
}

uint32_t CPort::WriteFileBlocking(intptr_t handle, const void* data, uint32_t length, uint32_t timeoutMs)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    int fd = static_cast<int>(handle);
    uint32_t done = 0;
    // Taken once for the whole call and not renewed on progress. The limit is tested only when a
    // write accepts nothing, so a descriptor that keeps taking bytes may run past it.
    uint32_t start = sys::TickCount();
    while (done < length) {
        size_t n = 0;
        int error = sys::WriteNow(fd, bytes + done, length - done, n);
        if (error != 0) {
            LogMsgLn("CPort::WriteFileBlocking - failed with SysErrCode %i.", error);
            break;
        }
        done += static_cast<uint32_t>(n);
        if (n > 0)
            continue;
        // Pending: wait for room up to the time-out.
        uint32_t passed = sys::TickCount() - start;
        // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. Leaving here also keeps `timeoutMs - passed` below from going under zero.
        if (passed >= timeoutMs)
            break;
        sys::WaitFd room{fd, sys::kFdWritable};
        if (sys::WaitAny(std::span<sys::Event* const>(), std::span<const sys::WaitFd>(&room, 1),
                         timeoutMs - passed) == sys::kWaitFailed) {
            LogMsgLn("CPort::WriteFileBlocking - failed with SysErrCode %i.", errno);
            break;
        }
    }
    // A partial write counts as a failure, and the caller does not learn how many bytes went out.
    if (done < length) {
        if (!CancelIO(handle))
            Flush(true, false, -1);
        return kErrWriteFailed;
    }
    return 0;
}

// A result of 0 with `read` at 0 can simply mean that nothing has arrived yet; end of file comes
// back as EPIPE and gives kErrLineBroken.
uint32_t CPort::ReadFileNonBlocking(intptr_t handle, void* buffer, uint32_t size, uint32_t& read)
{
    read = 0;
    size_t got = 0;
    int error = sys::ReadNow(static_cast<int>(handle), buffer, size, got);
    read = static_cast<uint32_t>(got);
    if (error == 0)
        return 0;
    // End of file and hard errors: the peer or the line is gone.
    if (error == EPIPE)
        LogMsgLn("CPort::ReadFileNonBlocking - end of file, the peer has closed.");
    else
        LogMsgLn("CPort::ReadFileNonBlocking failed - SysErr: %i", error);
    return kErrLineBroken;
}

// Returns 1 when the descriptor is valid, which callers here take as a reason to skip their own
// flush.
int CPort::CancelIO(intptr_t handle)
{
    if (handle < 0 || !sys::FdValid(static_cast<int>(handle)))
        return 0;
    std::lock_guard lock(m_IoBufMutex);
    m_EchoBuf.SetSize(0);
    return 1;
}

uint32_t CPort::SendPostProc(const void* data, uint32_t& written, uint32_t code)
{
    if (!(m_PropFlags.load() & kPropEcho) || written == 0 || !data)
        return code;
    std::lock_guard lock(m_IoBufMutex);
    // A block is recorded whole or not at all: one that would bring the buffer up to kEchoBufLimit
    // is left out.
    if (m_EchoBuf.GetSize() + written < kEchoBufLimit)
        m_EchoBuf.AddTail(data, written);
    return code;
}

namespace {

// Leading bytes of `a` and `b` that are equal.
uint32_t CommonPrefix(const unsigned char* a, const unsigned char* b, uint32_t n)
{
    uint32_t k = 0;
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

} // namespace

uint32_t CPort::RcvPostProc(void* buffer, uint32_t size, uint32_t& received, uint32_t code)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::lock_guard lock(m_IoBufMutex);
    // The closed-by-peer check reads for itself: it keeps the held-back
    // bytes in order and feeds the watch's buffer on its own.
    if (m_InClosedByPeerCheck)
        return code;
    // Fed before the merge below, so only newly received bytes go in; those the closed-by-peer
    // check held back were added when it read them.
    if (m_ClosedByPeerBuf && bytes)
        m_ClosedByPeerBuf->Add(bytes, std::min(received, size));
    uint32_t held = m_HeldBack.GetSize();
    if (held > 0 && bytes) {
        uint32_t n = std::min(received, size);
        // Not everything fits. With size 10, 6 new bytes and 8 held, the new ones join the tail to
        // make 14, the oldest 10 are delivered and 4 stay for the next receive.
        if (size - n < held) {
            m_HeldBack.AddTail(bytes, n);
            std::memcpy(bytes, m_HeldBack.GetPtr(), size);
            m_HeldBack.DeleteHead(size);
            received = size;
        } else {
            // Everything fits: with 3 new bytes and 4 held, the new ones move to offset 4 and 7
            // are returned. The ranges can overlap, hence memmove.
            std::memmove(bytes + held, bytes, n);
            std::memcpy(bytes, m_HeldBack.GetPtr(), held);
            m_HeldBack.SetSize(0);
            received = n + held;
        }
    }
    uint32_t echo = m_EchoBuf.GetSize();
    if (!(m_PropFlags.load() & kPropEcho) || received == 0 || echo == 0 || !bytes)
        return code;
    // The echo may arrive in pieces. After sending "ABC", receiving "AB" leaves nothing for the
    // caller and "C" still expected; receiving "ABCOK" leaves "OK". A receive of "AX" is delivered
    // whole, including the matching "A".
    uint32_t overlap = std::min(received, echo);
    uint32_t same = CommonPrefix(bytes, m_EchoBuf.GetPtr(), overlap);
    if (same < overlap) {
        // Not our echo: everything received is the peer's, and the echo
        // is forgotten.
        m_EchoBuf.SetSize(0);
        return code;
    }
    std::memmove(bytes, bytes + same, received - same);
    received -= same;
    m_EchoBuf.DeleteHead(same);
    return code;
}

uint32_t CPort::FlushPostProc(bool sendSide, bool rcvSide, uint32_t code)
{
    if ((m_PropFlags.load() & kPropEcho) && (sendSide || rcvSide)) {
        std::lock_guard lock(m_IoBufMutex);
        m_EchoBuf.SetSize(0);
    }
    return code;
}

uint32_t CPort::GetEchoSize()
{
    std::lock_guard lock(m_IoBufMutex);
    return m_EchoBuf.GetSize();
}

uint32_t CPort::GetHeldBackSize()
{
    std::lock_guard lock(m_IoBufMutex);
    return m_HeldBack.GetSize();
}

void CPort::AddHeldBackBytes(const void* data, uint32_t length)
{
    if (!data || length == 0)
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Only the newest bytes are kept. Cutting the block to the limit first also ensures that the
    // DeleteHead below never asks for more than is held.
    if (length > kHeldBackLimit) {
        bytes += length - kHeldBackLimit;
        length = kHeldBackLimit;
    }
    std::lock_guard lock(m_IoBufMutex);
    uint32_t size = m_HeldBack.GetSize();
    // Were the limit 100, 80 held bytes and 30 new ones would push out the oldest 10.
    if (size + length > kHeldBackLimit)
        m_HeldBack.DeleteHead(size + length - kHeldBackLimit);
    m_HeldBack.AddTail(bytes, length);
}

void CPort::DropHeldBackBytes()
{
    std::lock_guard lock(m_IoBufMutex);
    m_HeldBack.SetSize(0);
}

std::shared_ptr<COwedAnswers> CPort::OwedAnswersOf(int portParam)
{
    return COwedAnswers::OfLine(LineName() + "#" + std::to_string(portParam));
}

// typeid on *this yields the dynamic class, so ports of different classes get different keys even
// with equal configuration and address.
std::string CPort::LineName() { return std::string(typeid(*this).name()) + "|" + m_ConfigText + "|" + m_OpenAddress; }
