#include "Comm/OwedAnswers.h"

#include "Util/Log.h"

#include <algorithm>

void COwedAnswers::Owe(const std::vector<uint32_t>& sent, uint32_t windowMs, uint32_t now)
{
    if (sent.empty())
        return;
    m_BaseMs = Owed(now) > 0 ? std::max(m_BaseMs, windowMs) : windowMs;
    m_WindowMs = std::max(m_WindowMs, m_BaseMs);
    m_Sent.insert(m_Sent.end(), sent.begin(), sent.end());
    m_Since = now;
}

uint32_t COwedAnswers::Owed(uint32_t now)
{
    if (!m_Sent.empty() && now - m_Since >= m_WindowMs) {
        LogMsgLn("COwedAnswers - %zu answers owed on the line given up after %u ms", m_Sent.size(), now - m_Since);
        Clear();
    }
    return static_cast<uint32_t>(m_Sent.size());
}

uint32_t COwedAnswers::Remaining(uint32_t now) const
{
    const uint32_t passed = now - m_Since;
    return m_Sent.empty() || passed >= m_WindowMs ? 0 : m_WindowMs - passed;
}

void COwedAnswers::Received(uint32_t now)
{
    if (m_Sent.empty())
        return;
    // A device that answers in turn may be as late with each of the others.
    const uint64_t late = now - m_Sent.front();
    m_Sent.pop_front();
    const uint64_t wait = late * m_Sent.size() + m_BaseMs;
    m_WindowMs = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(m_WindowMs, wait), UINT32_MAX));
    m_Since = now;
}

void COwedAnswers::Clear()
{
    m_Sent.clear();
    m_BaseMs = 0;
    m_WindowMs = 0;
    m_Pending.SetSize(0);
}
