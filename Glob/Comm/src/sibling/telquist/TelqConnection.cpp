/*
 * Adds time-outs, a busy state and a cancel request to the base connection, for transfers that
 * consist of several jobs. m_Busy and m_CancelRequested are used under m_CS.
 */
#include "Comm/TelqConnection.h"

#include "Comm/CommResults.h"
#include "Util/StackCS.h"

using namespace comm;

CTelqConnection::CTelqConnection() { SetDevTO(kShortTimeoutMs); }

uint32_t CTelqConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    return CConnection::Init(port, protocol, address, portParam);
}

uint32_t CTelqConnection::SetCallbackInfo(const WndMsgTp* wndMsg, std::atomic<uint32_t>* status)
{
    CStackCS lock(m_CS);
    // A running transfer has put its own callback setting in place and restores the old one at the
    // end, which would overwrite a change made now.
    if (m_Busy)
        return kErrState;
    m_pStatusWord = status;
    return CConnection::SetCallbackInfo(wndMsg, status);
}

uint32_t CTelqConnection::CancelSyncJob()
{
    // The cancel goes to the port without the connection lock.
    uint32_t rc = CConnection::CancelSyncJob();
    if (rc == 0)
        return 0;
    // With no job to cancel, a busy connection may be between two telegrams; the flag stops the
    // transfer there.
    CStackCS lock(m_CS);
    if (!m_Busy)
        return rc;
    m_CancelRequested = true;
    return 0;
}

void CTelqConnection::SetTimeouts(uint32_t shortMs, uint32_t longMs)
{
    SetDevTO(shortMs);
    m_LongTimeoutMs.store(longMs);
}

void CTelqConnection::Post(const WndMsgTp& wnd, uintptr_t wParam, intptr_t lParam)
{
    if (wnd.IsSet())
        wnd.m_pTarget->post(wnd.m_Msg, wParam, lParam);
}
