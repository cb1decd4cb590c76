/*
 * Paints a fixed picture centred on white and hands the document to the printing code. The picture
 * is decoded once in the constructor, and paintEvent composes it in an off-screen image before it
 * touches the widget. Print gathers texts, time and font into a PrintSetup and passes it on with
 * the document's device.
 */
#include "KorQPar/KorvalQView.h"

#include "KorQPar/KorvalQApp.h"
#include "KorQPar/KorvalQDoc.h"
#include "KorQPar/Printing.h"
#include "KorQPar/Strings.h"
#include "KorQPar/VersionInfo.h"

#include "platform/res/ResourceChain.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace korqpar {

namespace {
constexpr unsigned kPictureId = 132;
}

QPoint PicturePlacement(QSize client, QSize picture)
{
    // A picture larger than the client is cut to it first, so the offset cannot go negative:
    // client 100 with picture 60 gives 20, with picture 150 it gives 0.
    const int w = std::min(picture.width(), client.width());
    const int h = std::min(picture.height(), client.height());
    return QPoint((client.width() - w) / 2, (client.height() - h) / 2);
}

KorvalQView::KorvalQView(KorvalQApp& app, KorvalQDoc& doc, QWidget* parent) : QWidget(parent), m_app(app), m_doc(doc)
{
    if (auto bitmap = res::ResourceChain::Instance().FindBitmap(kPictureId))
        m_picture.loadFromData(bitmap->bytes.data(), static_cast<int>(bitmap->bytes.size()));
    // Qt then skips erasing the background, which is right only while paintEvent covers the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KorvalQView::paintEvent(QPaintEvent*)
{
    QImage buffer(size(), QImage::Format_RGB32);
    buffer.fill(Qt::white);
    if (!m_picture.isNull()) {
        QPainter into(&buffer);
        const QPoint at = PicturePlacement(size(), m_picture.size());
        // No stretching: the picture's top-left part that fits.
        into.drawImage(at, m_picture, QRect(QPoint(0, 0), m_picture.size().boundedTo(size())));
    }
    QPainter painter(this);
    painter.drawImage(0, 0, buffer);
}

PrintSetup KorvalQView::MakePrintSetup() const
{
    PrintSetup setup;
    setup.title = m_doc.GetTitle();
    setup.time = PrintTime();
    setup.appTitle = LoadText(kAppTitleId);
    setup.version = ShortVersionText(ProgramVersion());
    setup.page = LoadText(kPageId);
    setup.font = m_app.GetPrintFont();
    return setup;
}

bool KorvalQView::Print(QPrinter& printer) const
{
    return PrintToPrinter(printer, MakePrintSetup(), m_doc.GetDevice());
}

} // namespace korqpar
