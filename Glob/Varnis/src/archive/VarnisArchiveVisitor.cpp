/*
 * Turns an archive into lines of text for a report, either its folders and project file content or
 * the disk space left for each sub-archive. Lines are appended to the caller's vector, which is
 * not cleared. The content dump reads the project file from disk and walks its XML tree
 * recursively, while names, folders and free space come from the archive object.
 */
#include "Varnis/archive/VarnisArchiveVisitor.h"

#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/xml/UxXMLDOM.h"
#include "channel/ReportLines.h"
#include "texts/VarnisResources.h"

namespace {

// Numbers of the resource texts used by VisitAndPrintStatistic.
enum : unsigned {
    kTextSubArchive = 78,
    kTextAvailable = 82,
};

// The node's children from the last to the first.
template <class F>
void ForEachChildBackwards(const CUx_XMLDOMNode& node, F&& visit)
{
    int32_t count = 0;
    node.GetChildCount(count);
    // Three children are visited as 2, 1, 0; one that cannot be fetched is left out and the rest
    // still follow.
    for (int32_t i = count - 1; i >= 0; --i) {
        CUx_XMLDOMNode child;
        if (node.GetChild(i, child) == S_OK)
            visit(child);
    }
}

} // namespace

void CVarnisArchiveVisitor::VisitAndDumpContent(const CVarnisArchive& archive, std::vector<std::string>& lines) const
{
    lines.push_back(ReportSeparator());
    lines.push_back(CVarnisArchive::kRootName);
    lines.push_back("Name:                     " + archive.GetName());
    lines.push_back("Projektdatei:             " + archive.GetArchiveFileName());
    // The next free number is the exclusive upper bound, and numbers without a folder are passed
    // over.
    for (uint32_t n = 0; n < archive.GetNextArchiveFolderNumber(); ++n)
        if (const CVarnisArchiveFolder* folder = archive.GetArchiveFolder(n))
            lines.push_back(ReportLine("Archiv%3d:                ", folder->GetNumber()) + folder->GetStoredPath());
    lines.push_back(ReportSeparator());
    lines.push_back("Projectdatei Inhalt:");

    CUx_XMLDOMDocument document;
    CUx_XMLDOMNode root;
    // If the file cannot be read as XML, the report ends after the heading without an error. As
    // the file is read from disk, unsaved changes show in the folder list above but not in the
    // tree.
    if (document.Open(archive.GetArchiveFileName()) != S_OK || document.GetDocumentNode(root) != S_OK)
        return;
    ForEachChildBackwards(root, [&](const CUx_XMLDOMNode& child) { RekurseXMLTree(child, lines, "  "); });
}

// Writes the opening tag, then the children two spaces deeper, then the closing tag, which appears
// even for a node without children. Only names and attributes are written out.
void CVarnisArchiveVisitor::RekurseXMLTree(const CUx_XMLDOMNode& node, std::vector<std::string>& lines,
                                           std::string indent) const
{
    std::string name;
    node.GetName(name);
    int32_t attributes = 0;
    node.GetAttributeCount(attributes);
    // Without attributes the tag fits on one line; otherwise each attribute gets its own line, in
    // ascending order unlike the children, and the bracket closes on a line of its own.
    if (attributes <= 0) {
        lines.push_back(indent + "<" + name + ">");
    } else {
        lines.push_back(indent + "<" + name);
        for (int32_t i = 0; i < attributes; ++i) {
            std::string key, value;
            node.GetAttributeName(i, key);
            node.GetAttributeValue(i, value);
            lines.push_back(indent + "     " + key + "=\"" + value + "\"");
        }
        lines.push_back(indent + ">");
    }
    ForEachChildBackwards(node, [&](const CUx_XMLDOMNode& child) { RekurseXMLTree(child, lines, indent + "  "); });
    lines.push_back(indent + "</" + name + ">");
}

void CVarnisArchiveVisitor::VisitAndPrintStatistic(const CVarnisArchive& archive,
                                                   std::vector<std::string>& lines) const
{
    const std::string subArchive = varnis::LoadVarnisString(kTextSubArchive);
    const std::string available = varnis::LoadVarnisString(kTextAvailable);
    for (uint32_t n = 0; n < archive.GetNextArchiveFolderNumber(); ++n) {
        const CVarnisArchiveFolder* folder = archive.GetArchiveFolder(n);
        // Besides empty numbers, folders not attached to an archive are skipped.
        if (!folder || !folder->GetArchive())
            continue;
        lines.push_back(ReportLine("%s:%d", subArchive.c_str(), static_cast<int>(n)));
        // The cast matches %lu, whatever integer type the folder returns.
        lines.push_back(ReportLine("          %s:%lu MB", available.c_str(),
                                   static_cast<unsigned long>(folder->GetRemainingDiskSpaceInMB())));
        lines.push_back(" ");
    }
}
