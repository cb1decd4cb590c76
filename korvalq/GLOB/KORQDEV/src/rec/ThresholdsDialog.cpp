/*
 * Keeps one process-wide factory for threshold dialogs; a request runs the installed factory and
 * gives null while none is set.
 */
#include "KorQDev/rec/ThresholdsDialog.h"

namespace kordev {

namespace {

ThresholdsDialogFactory& Factory()
{
    static ThresholdsDialogFactory factory;
    return factory;
}

} // namespace

void SetThresholdsDialogFactory(ThresholdsDialogFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<CThresholdsDialog> MakeThresholdsDialog()
{
    return Factory() ? Factory()() : nullptr;
}

} // namespace kordev
