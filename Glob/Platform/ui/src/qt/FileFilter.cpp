/*
 * Turns a filter string of label and pattern pairs into Qt name filters, so that "Text|*.txt||"
 * gives "Text (*.txt)".
 */
#include "platform/ui/FileFilter.h"

namespace ui {

QStringList NameFilters(std::string_view filters)
{
    const QStringList parts = QString::fromUtf8(filters.data(), static_cast<qsizetype>(filters.size())).split('|');
    QStringList names;
    // A last label without a pattern is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        const QString label = parts[i].trimmed();
        names << (label.contains('(') ? label : label + " (" + parts[i + 1] + ")");
    }
    return names;
}

} // namespace ui
