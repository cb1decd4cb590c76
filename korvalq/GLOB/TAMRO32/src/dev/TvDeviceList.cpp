/*
 * Walks a list of device records through a single stored position, which GetTypedSubList also
 * uses, so filtering a list ends a walk in progress.
 */
#include "Tamro32/dev/TvDeviceList.h"

TvDeviceInfo* TvDeviceList::GetFirst()
{
    m_pos = 0;
    return GetNext();
}

TvDeviceInfo* TvDeviceList::GetNext()
{
    if (m_pos >= m_infos.size())
        return nullptr;
    return m_infos[m_pos++].get();
}

void TvDeviceList::GetTypedSubList(uint32_t type, TvDeviceList* sub)
{
    if (!sub)
        return;
    for (TvDeviceInfo* info = GetFirst(); info; info = GetNext())
        if (info->GetType() == type)
            sub->Add(std::make_unique<TvDeviceInfo>(*info));
}
