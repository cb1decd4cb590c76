// Sub-archive elements of a project file from arbitrary bytes: every
// "Archive" element is read; one whose values are in range is written into
// a new element and must read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Varnis/archive/VarnisArchiveFolder.h"
#include "Varnis/archive/VarnisArchiveHost.h"
#include "Varnis/xml/UxXMLDOM.h"

namespace {

class Host final : public IVarnisArchiveHost {
public:
    std::string GetFilePath() const override { return "/fuzz/Plant.PQArch"; }
    size_t GetMeasuringPointCount() const override { return 0; }
};

bool SameFields(const CVarnisArchiveFolder& a, const CVarnisArchiveFolder& b)
{
    return a.GetNumber() == b.GetNumber() && a.GetStoredPath() == b.GetStoredPath() &&
           a.IsActive() == b.IsActive() && a.m_eMode == b.m_eMode &&
           a.m_dwRemainingMegaBytes == b.m_dwRemainingMegaBytes && a.m_dwMaximalMegaBytes == b.m_dwMaximalMegaBytes;
}

void RoundTrip(Host& host, const CVarnisArchiveFolder& folder)
{
    CUx_XMLDOMDocument doc;
    CUx_XMLDOMNode element(CUx_XMLDOMNode::NODE_ELEMENT);
    if (doc.New() != S_OK || element.Create(doc, CVarnisArchiveFolder::kElementName, "") != S_OK ||
        doc.AppendChild(element) != S_OK)
        std::abort();
    folder.Save(element);
    const CVarnisArchiveFolder back(&host, element);
    // A path with both kinds of quote cannot stand in an attribute.
    if (CUx_XMLDOMNode::IsValidAttrValue(folder.GetStoredPath()) && !SameFields(folder, back))
        std::abort();
    if (!back.IsElementInRange())
        std::abort(); // what is written is always taken again
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CUx_XMLDOMDocument doc;
    if (doc.LoadInMemory(std::vector<uint8_t>(data, data + size)) != S_OK)
        return 0;
    Host host;
    CUx_XMLDOMNode element;
    HRESULT found = doc.FindFirstNode(CVarnisArchiveFolder::kElementName, nullptr, element);
    for (int n = 0; found == S_OK && n < 16; ++n) {
        const CVarnisArchiveFolder folder(&host, element);
        folder.GetPath();
        if (folder.IsElementInRange())
            RoundTrip(host, folder);
        found = doc.FindNextNode(CVarnisArchiveFolder::kElementName, nullptr, element);
    }
    return 0;
}
