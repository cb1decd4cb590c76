/*
 * Opens the library and then takes one of three ways: save all dialogs, save one, or show one.
 * Saving builds the dialog from the resource chain, grabs it as an image and writes a PNG. Run
 * holds the library until the chosen way has returned, since the templates come from its chain
 * entry.
 */
#include "dlgview/Viewer.h"

#include "dlgview/ResourceLibrary.h"
#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

namespace dlgview {

namespace {

// Gives the code back so that a caller can report and return in one statement.
int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "dlgview: %s\n", message.c_str());
    return code;
}

int Save(unsigned id, const std::string& file)
{
    QImage image = RenderDialog(id);
    if (image.isNull())
        return Fail(kExitDialog, "no dialog " + std::to_string(id));
    if (!image.save(QString::fromStdString(file), "PNG"))
        return Fail(kExitWrite, "cannot write " + file);
    std::printf("%s\n", file.c_str());
    return kExitOk;
}

int SaveAll(const ResourceLibrary& lib, const Options& o)
{
    if (lib.DialogIds().empty())
        return Fail(kExitDialog, "no dialogs in " + o.library);
    if (!QDir().mkpath(QString::fromStdString(o.output)))
        return Fail(kExitWrite, "cannot create " + o.output);
    // The first failure ends the run; files written before it stay.
    for (unsigned id : lib.DialogIds())
        if (int rc = Save(id, o.output + "/" + std::to_string(id) + ".png"); rc != kExitOk)
            return rc;
    return kExitOk;
}

int Show(unsigned id)
{
    ui::Dialog dlg(id);
    if (!dlg.HasTemplate())
        return Fail(kExitDialog, "no dialog " + std::to_string(id));
    // Blocks until the user closes the dialog.
    dlg.DoModal();
    return kExitOk;
}

} // namespace

QImage RenderDialog(unsigned id)
{
    ui::Dialog dlg(id);
    if (!dlg.Create())
        return {};
    // Lets events that are still queued after the creation take effect before the picture is
    // taken.
    QApplication::processEvents();
    QImage image = dlg.grab().toImage();
    dlg.DestroyWindow();
    return image;
}

int Run(const Options& o)
{
    std::string error;
    auto lib = ResourceLibrary::Open(o.library, o.language, error);
    if (!lib)
        return Fail(kExitLibrary, error);
    if (o.all)
        return SaveAll(*lib, o);
    if (!o.output.empty())
        return Save(o.dialogId, o.output);
    return Show(o.dialogId);
}

} // namespace dlgview
