/*
 * Finds an RCDATA resource by number or by a name such as "#123".
 */
#include "Tamro32/dlg/RCDataResource.h"

#include "Tamro32/Tamro32.h"

#include "platform/res/ResourceChain.h"

#include <cctype>
#include <cstdlib>

CRCDataResource::CRCDataResource(uint32_t id)
{
    Find(id);
}

CRCDataResource::CRCDataResource(const std::string& name)
{
    // Ten digits at most, enough for a 32-bit id; other names find nothing.
    if (name.size() < 2 || name[0] != '#' || name.size() > 11)
        return;
    for (size_t i = 1; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return;
    Find(static_cast<uint32_t>(std::strtoul(name.c_str() + 1, nullptr, 10)));
}

void CRCDataResource::Find(uint32_t id)
{
    tamro::EnsureStarted();
    // The low 16 bits decide: 65537 looks up 1.
    m_data = res::ResourceChain::Instance().FindData("RCDATA", id & 0xFFFF);
}
