/*
 * Keeps a mutex-guarded list of links, polls them in turn for a request to process, and tears a
 * link down together with its port. A link leaves the list before it is destroyed, and
 * GetNextActiveConn holds m_Lock while it asks a link, so the two cannot overlap.
 */
#include "Comm/RedirConnArray.h"

#include "Comm/Port.h"
#include "Comm/RedirConnection.h"

#include <algorithm>

CRedirConnArray::~CRedirConnArray()
{
    for (;;) {
        CRedirConnection* link = nullptr;
        {
            std::lock_guard lock(m_Lock);
            if (m_Links.empty())
                return;
            link = m_Links.back();
        }
        // Called without m_Lock, which it takes itself; it also shortens the list, so the loop
        // ends.
        DestroyConnAndPort(link);
    }
}

void CRedirConnArray::AddConn(CRedirConnection* link)
{
    if (!link)
        return;
    std::lock_guard lock(m_Lock);
    m_Links.push_back(link);
}

bool CRedirConnArray::DestroyConnAndPort(CRedirConnection* link)
{
    {
        // Out of the list first: no poll reaches it while it goes.
        std::lock_guard lock(m_Lock);
        auto it = std::find(m_Links.begin(), m_Links.end(), link);
        if (it == m_Links.end())
            return false;
        const int index = static_cast<int>(it - m_Links.begin());
        m_Links.erase(it);
        // m_Last keeps naming the same link after the shift: at 2, removing index 1 makes it 1.
        // Removing index 0 at 0 gives -1, and the next poll starts at 0.
        if (m_Last >= index)
            --m_Last;
    }
    link->StopDataTransfer();
    CPort* port = nullptr;
    link->GetInfo(port);
    // The port destroys the connections attached to it, the link among them.
    if (port)
        delete port;
    else
        link->Destroy();
    return true;
}

bool CRedirConnArray::GetNextActiveConn(CRedirConnection*& link, uint32_t& result, uint16_t& number,
                                        std::unique_ptr<CGlbMem>& data, int32_t* destination)
{
    link = nullptr;
    result = 0;
    number = 0;
    data.reset();
    std::lock_guard lock(m_Lock);
    const int count = static_cast<int>(m_Links.size());
    for (int visited = 0; visited < count; ++visited) {
        // The search starts after the link served last, so a busy link cannot starve the others.
        m_Last = (m_Last + 1) % count;
        CRedirConnection* candidate = m_Links[static_cast<size_t>(m_Last)];
        bool more = false;
        result = candidate->GetRequestToProcess(number, data, more, destination);
        if (result != 0 || number != 0) {
            link = candidate;
            return true;
        }
    }
    result = 0;
    return false;
}

size_t CRedirConnArray::GetSize() const
{
    std::lock_guard lock(m_Lock);
    return m_Links.size();
}
