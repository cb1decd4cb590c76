// A minimal Qt Widgets program: shows one window and quits once the events
// of the start (show, layout, paint) are done. The start-up benchmark's peer.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QApplication::quit);
    QWidget window;
    window.resize(640, 452);
    window.show();
    return app.exec();
}
