#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

int main(int argc, char *argv[])
{
    Http_singleton::instance()->set_debug_level(1);
    QDir().mkpath(QDir::homePath() + "/.DUZivera");
    install_message_handler();
    QApplication app(argc, argv);
    log("[INFO] Application :: START OSTREL DEDIZA 3.4.6_22DID");
    QWidget window;
    window.show();
    const int rc = app.exec();
    log("[INFO] Application :: Quit");
    return rc;
}
