/*
 * Owns the configuration manager on which the devices are built, creates devices against it and
 * composes the file filter text. Devices must go before the manager, since each one is given its
 * raw pointer.
 */
#include "KorQDev/device/KorQDevCollection.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/device/KorDevice.h"

#include <sstream>
#include <vector>

KorQDevCollection::KorQDevCollection() : m_pCfgManager(std::make_unique<XCfgManager>())
{
    kordev::EnsureStarted();
    m_pCfgManager->SetHelpFile(kordev::ModuleBase() + kordev::LanguageCode() + ".hlp");
    m_pCfgManager->SetHelpID(kordev::kCollectionHelpId);
}

KorQDevCollection::~KorQDevCollection()
{
    // Components unregister from the configuration manager as they go.
    TvDevice* device = nullptr;
    uint32_t id = 0;
    // Asks for the first device again after each removal, so the loop ends only because
    // DestroyDevice takes the device out of the collection.
    for (GetFirstDevice(device, id); device; GetFirstDevice(device, id))
        DestroyDevice(id);
    m_pCfgManager.reset();
}

uint32_t KorQDevCollection::CreateDevice(const std::string& dir, uint32_t id)
{
    return AddDevice(std::make_unique<KorDevice>(m_pCfgManager.get()), dir, id);
}

std::string KorQDevCollection::GetFileFilter()
{
    // The document string's parts: window title, document name, new-file
    // name, filter name, filter extension, ...
    std::vector<std::string> parts;
    std::istringstream in(kordev::LoadString(kordev::kDocTemplateStringId));
    for (std::string part; std::getline(in, part, '\n');)
        parts.push_back(part);
    // Pads a short string with empty parts so that the indexes 3 and 4 exist; "Name" and ".ext"
    // there give "Name|*.ext||".
    parts.resize(std::max<size_t>(parts.size(), 5));
    return parts[3] + "|*" + parts[4] + "||";
}
