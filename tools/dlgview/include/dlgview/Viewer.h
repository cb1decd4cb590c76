#pragma once
// Renders dialog templates of a library to PNG files or shows one in a
// window. Needs a QApplication.
#include "dlgview/Options.h"

#include <QImage>

namespace dlgview {

// The dialog as built from its template (from the resource chain), as it
// looks on the screen; a null image when there is no such template.
QImage RenderDialog(unsigned id);

// Runs what the options ask for; messages go to stderr, the files written
// to stdout. Gives an exit code.
int Run(const Options& options);

} // namespace dlgview
