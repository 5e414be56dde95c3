#include "canvas/FullScreen.h"

#include "app/Log.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaType>

namespace {

// Known to the meta-type system by name, which can build one; nothing does.
const int full_screen_type = qRegisterMetaType<FullScreen>("FullScreen");

} // namespace

FullScreen::FullScreen() : QFrame(nullptr)
{
    setStyleSheet(QStringLiteral("background-color:#333333;"));
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
}

void FullScreen::close_fullscreen()
{
    log(QStringLiteral("[INFO] FullScreen :: close_fullscreen"));
    close();
}

void FullScreen::keyPressEvent(QKeyEvent *event)
{
    // Only Escape means something here; no key goes on to a parent.
    if (event->key() == Qt::Key_Escape)
        close();
    event->accept();
}

void FullScreen::closeEvent(QCloseEvent *event)
{
    log(QStringLiteral("[INFO] FullScreen :: Set Close event"));
    event->accept();
}
