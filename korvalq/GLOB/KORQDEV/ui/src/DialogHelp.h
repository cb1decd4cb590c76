#pragma once
// Pieces the library's Qt dialogs share: their templates and F1.
#include "KorQDev/KorQDev.h"

#include "platform/ui/Dialog.h"

#include <QKeySequence>
#include <QObject>
#include <QShortcut>

namespace kordev_ui {

// A template of this library: its resources are loaded first.
inline unsigned TemplateOf(unsigned id)
{
    kordev::EnsureStarted();
    return id;
}

// F1 in the dialog calls `help`.
template <class Help>
void OnF1(ui::Dialog& dlg, Help help)
{
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &dlg); // the dialog owns it
    QObject::connect(f1, &QShortcut::activated, &dlg, help);
}

} // namespace kordev_ui
