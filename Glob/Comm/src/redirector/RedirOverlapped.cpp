/*
 * Sends one fragment at a time over a redirector link and can repeat it with a newer
 * acknowledgement. Send keeps the fragment, the protocol and the link header, builds a frame from
 * them and hands that to the base class. ReSend rebuilds the frame from the same three when the
 * sequence to acknowledge has changed. Without a protocol the fragment itself is given away, and a
 * repeat is left to the base class.
 */
#include "Comm/CommResults.h"
#include "Comm/RedirJob.h"
#include "Comm/RedirProtocol.h"
#include "Util/Log.h"

using namespace comm;

CRedirOverlapped::CRedirOverlapped(CPort* port) : CSlWOverlapped(port) {}

CRedirOverlapped::~CRedirOverlapped() { Recycle(true); }

void CRedirOverlapped::Recycle(bool full)
{
    if (full) {
        m_pFragment.reset();
        m_pProtocol = nullptr;
        m_Header = 0;
    }
    CSlWOverlapped::Recycle(full);
}

uint32_t CRedirOverlapped::BuildFrame(std::unique_ptr<CGlbMem>& frame, const char* allocFailLine)
{
    const uint32_t length = m_pFragment->GetSize();
    const uint32_t size = m_pProtocol->NrOfFramingBytes() + m_pProtocol->OutputDataSize(length);
    frame = std::make_unique<CGlbMem>();
    if (!frame->SetSize(size)) {
        LogMsgLn("%s", allocFailLine);
        return kErrNoMemory;
    }
    uint32_t tgLength = 0;
    // CreateTg writes start, flags and length into its context, so it gets a copy and m_Header
    // keeps just the link control bytes.
    uint64_t context = m_Header;
    uint32_t rc = m_pProtocol->CreateTg(0, m_pFragment->GetPtr(), length, frame->GetPtr(), size, tgLength, &context);
    if (rc != 0) {
        LogMsgLn("CRedirOverlapped::Send - failed to create PDU (0x%X)", rc);
        return rc;
    }
    // The buffer was sized for the largest possible frame; it is cut to the bytes written so that
    // nothing after the end byte is sent.
    frame->SetSize(tgLength);
    return 0;
}

uint32_t CRedirOverlapped::Send(std::unique_ptr<CGlbMem> fragment, uint32_t& written, int portParam,
                                CRedirProtocol* protocol, uint64_t header, uint8_t ackWanted, int retries)
{
    written = 0;
    m_pFragment = std::move(fragment);
    m_pProtocol = protocol;
    m_Header = header;
    if (!m_pFragment)
        return kErrParam;
    if (!protocol) // over TCP the fragment itself is sent
        return CSlWOverlapped::Send(0, std::move(m_pFragment), written, portParam, retries, ackWanted);
    std::unique_ptr<CGlbMem> frame;
    uint32_t rc = BuildFrame(frame, "CRedirOverlapped::Send - failed to alloc memory for PDU.");
    if (rc != 0)
        return rc;
    const int seq = redir::SendSeq(header);
    return CSlWOverlapped::Send(static_cast<uint16_t>(seq < 0 ? 0 : seq), std::move(frame), written, portParam,
                                retries, ackWanted);
}

uint32_t CRedirOverlapped::ReSend(uint32_t& written, int portParam, int rcvSeq)
{
    written = 0;
    if (m_pProtocol && m_pFragment && redir::AckSeq(m_Header) != rcvSeq) {
        uint8_t ack = rcvSeq < 0 ? 0 : static_cast<uint8_t>(redir::kSeqPresentBit | (rcvSeq << 1));
        // Byte 5 holds the acknowledgement and is covered by the CRC, hence the whole rebuild.
        // Sequence 3 is stored as the present bit plus 6, a negative one as 0.
        SetCtxByte(m_Header, 5, ack);
        std::unique_ptr<CGlbMem> frame;
        uint32_t rc = BuildFrame(frame, "CRedirOverlapped::ReSend - failed to alloc memory for PDU.");
        if (rc != 0)
            return rc;
        // The rebuilt frame goes out with the same sequence and retries.
        const uint16_t seq = m_SeqNr;
        const int retries = m_RetriesLeft > 0 ? m_RetriesLeft - 1 : 0;
        const uint8_t ackWanted = m_AckWanted;
        // Sequence, retries and ack flag are read before this reset. The qualified call leaves
        // fragment, protocol and header in place for another ReSend.
        COverlapped::Recycle();
        return CSlWOverlapped::Send(seq, std::move(frame), written, portParam, retries, ackWanted);
    }
    return Resend(written, portParam);
}

namespace {

std::vector<std::unique_ptr<CSlWOverlapped>> MakeRedirSlots(CPort* port, int count)
{
    std::vector<std::unique_ptr<CSlWOverlapped>> slots;
    for (int i = 0; i < count; ++i)
        slots.push_back(std::make_unique<CRedirOverlapped>(port));
    return slots;
}

} // namespace

CRedirOvArray::CRedirOvArray(CPort* port, int count) : CSlWOvArray(MakeRedirSlots(port, count)) {}
