/*
 * Supplies the neutral base behaviour of a protocol: no early kick, no device match, no resync,
 * and -1 or 0 where an answer cannot be classified. Derived protocols override what they support.
 */
#include "Comm/Protocol.h"

#include "Util/GlbMem.h"

CProtocol::CProtocol(CPort*) {}

bool CProtocol::KickCheckBuffer(const unsigned char*, uint32_t, uint64_t) { return false; }

void CProtocol::CheckIdleBuffer(const unsigned char*, uint32_t, TgOrder& order, uint64_t*) { order = TgOrder{}; }

bool CProtocol::MatchesDeviceClass(uint32_t) { return false; }

// Discard is not an answer: such input leaves the request still waiting.
bool CProtocol::IsAnswer(const TgOrder& order)
{
    return order.m_Order == TgOrder::Telegram || order.m_Order == TgOrder::Retry || order.m_Order == TgOrder::End;
}

bool CProtocol::ResyncRequest(int, CGlbMem&) { return false; }

uint32_t CProtocol::AnswerKindsOf(const unsigned char*, uint32_t) { return 0; }

int CProtocol::AnswerKind(const unsigned char*, uint32_t) { return -1; }

int CProtocol::AnswerAddress(const TgOrder&, uint64_t) { return -1; }

uint32_t CProtocol::NextFrameStart(const unsigned char*, uint32_t length) { return length; }

// Clears every output, so an override can call this first and then return early with nothing to
// send.
void CProtocol::GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort*, bool& more, uint32_t& delayMs,
                          int, void*)
{
    send.SetSize(0);
    expected.SetSize(0);
    more = false;
    delayMs = 0;
}
