// Removing a measuring point from the archive and from every sub-archive.
#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include <algorithm>

EVarnisErrors CVarnisArchive::RemoveMeasuringPoint(GUID guid)
{
    const auto connector = std::find_if(m_arrConnectors.begin(), m_arrConnectors.end(),
                                        [&](const auto& c) { return c && c->GetGUID() == guid; });
    if (connector != m_arrConnectors.end())
        m_arrConnectors.erase(connector); // it only lists the measuring points
    std::erase_if(m_arrMeasuringPoints, [&](const auto& p) { return p && p->GetGUID() == guid; });
    for (const auto& folder : m_arrArchiveFolders) {
        if (!folder)
            continue;
        const EVarnisErrors rc = folder->RemoveMeasuringPoint(guid);
        if (rc != VARNIS_OK)
            return rc;
    }
    return VARNIS_OK;
}
