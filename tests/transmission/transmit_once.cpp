// Uploads one minute pair as the program does, in a process of its own, so a
// test can kill it midway and run it again.
//   transmit_once CA_PEM SOURCE BASE   (destination from the journal)
// Exit 0 when sent, 2 on an upload error.
#include "transmission/KW_Transmitter.h"

#include <QCoreApplication>
#include <QWidget>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/crypto.h>

int main(int argc, char **argv)
{
    // The process ends right after its network threads: Qt's threads are
    // detached, so OpenSSL's clean-up at exit would race their own end and
    // lose their per-thread state (or read it freed). The system takes the
    // memory back at exit anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 3;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    for (const QSslCertificate &ca : QSslCertificate::fromPath(args.at(1)))
        conf.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(conf);
    KW_Transmitter up;
    up.set_files(args.at(3) + ".kwvideo", args.at(3) + ".kwseek", QString());
    up.set_log_key(args.at(2));
    QObject::connect(&up, &KW_Transmitter::finished, &app, [&] { app.exit(0); });
    QObject::connect(&up, &KW_Transmitter::error, &app, [&] { app.exit(2); });
    up.start();
    const int code = app.exec();
    up.wait(10000);
    return code;
}
