#pragma once
// Text reports of a whole archive, appended line by line to the caller's
// array: the dump of the project with its project file's XML tree, and the
// lines of the archive's statistic page.
#include <string>
#include <vector>

class CUx_XMLDOMNode;
class CVarnisArchive;

class CVarnisArchiveVisitor {
public:
    // Name, project file and sub-archives, then the project file's tree (no
    // tree when the file cannot be loaded).
    void VisitAndDumpContent(const CVarnisArchive& archive, std::vector<std::string>& lines) const;
    // One node and its descendants, children from the last to the first,
    // each level two blanks deeper than `indent`.
    void RekurseXMLTree(const CUx_XMLDOMNode& node, std::vector<std::string>& lines, std::string indent) const;
    // Per sub-archive of an archive its number and remaining space, and a
    // blank line; `lines` are the statistic page's.
    void VisitAndPrintStatistic(const CVarnisArchive& archive, std::vector<std::string>& lines) const;
};
