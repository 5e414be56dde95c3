// Sends files through the transmission page, in a process of its own, so a
// test can kill the program midway and resume in another page.
//   transmission_page_once CA_PEM FILE PORT CODE [FILE ...] [--image-profile=N]   (server 127.0.0.1)
// A folder's dialog is answered as it asks: every kind ticked, and every day,
// whole.
// Prints "pressed" once the Send is pressed. Exit 0 once everything is sent, 2 on a failed job, 3 on bad arguments,
// 4 when nothing ended within two minutes.
#include "WholeDays.h"
#include "transmission_pages/KW_Transcode_presentation.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 3;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    for (const QSslCertificate &ca : QSslCertificate::fromPath(args.at(1)))
        conf.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(conf);

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &app, [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                accept_whole_days(widget);
    });
    answer.start(5);

    KW_Transcode_presentation page;
    page.form().ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1:") + args.at(3));
    page.form().txt_transmit_code->setText(args.at(4));
    page.insert_into_transmit_list(args.at(2));
    for (int i = 5; i < args.size(); ++i) {
        if (args.at(i).startsWith(QLatin1String("--image-profile=")))
            page.form().ui_comboBox_profils_image->setCurrentIndex(args.at(i).mid(16).toInt());
        else
            page.insert_into_transmit_list(args.at(i));
    }
    page.transcode_test_connection();
    // The moment of the press, for a test that kills the program into its Send.
    std::fputs("pressed\n", stdout);
    std::fflush(stdout);

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!page.transmit_errors().isEmpty() || !page.transcode_errors().isEmpty())
            app.exit(2);
        else if (!page.resuming() && page.rows_not_reached() == 0 && page.get_send_widgets().isEmpty()
                 && page.pictures_to_convert() == 0
                 && page.transcode_queue().isEmpty() && page.transmit_queue().isEmpty())
            app.exit(0);
    });
    poll.start(50);
    QTimer::singleShot(120000, &app, [&] { app.exit(4); });
    const int code = app.exec();
    page.close();
    return code;
}
