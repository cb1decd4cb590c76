#pragma once
// The view: the device's picture (bitmap 132) on white; printing of the
// document's device.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

class QPrinter;

namespace korqpar {

class KorvalQApp;
class KorvalQDoc;
struct PrintSetup;

// Where the picture goes: centred where it is smaller than the client
// area, from the edge where it is not.
QPoint PicturePlacement(QSize client, QSize picture);

class KorvalQView : public QWidget {
public:
    KorvalQView(KorvalQApp& app, KorvalQDoc& doc, QWidget* parent = nullptr);

    const QImage& Picture() const { return m_picture; }
    // What a print of the document shows (the version given, else the program's).
    PrintSetup MakePrintSetup() const;
    // Prints the document's device on `printer`; false when it failed.
    bool Print(QPrinter& printer) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    KorvalQApp& m_app;
    KorvalQDoc& m_doc;
    QImage m_picture;
};

} // namespace korqpar
