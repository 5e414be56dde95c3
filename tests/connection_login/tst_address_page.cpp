/*
 * Drives the address page as a user would: it finds child widgets by object name, fills the
 * fields, starts an attempt by click, key or direct call, and reads the outcome from signals,
 * labels and rendered pixels. The layout tests compare the page as constructed with the page after
 * setFrameGeometry. The connection tests run against loopback servers, and an attempt ends either
 * in trigger signals, recorded by TriggerLog, or in stopConnect. Recorders have to be attached
 * before the attempt starts. Remembered servers live in ConnectionTest and outlast a page, so init
 * clears them.
 */
#include "FavoritesFixture.h"
#include "LoginFixture.h"

#include "connection/Connect.h"
#include "connection/ConnectionTest.h"
#include "connection/ServeurConnectionWidget.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace ostrel::test;
using logintest::TrustedServer;

namespace {
// The successful attempts are answered on kCheck alone; the failure test has to refuse kFallback
// as well before the page gives up.
const QString kCheck = QStringLiteral("/bin/kwservercheck.php");
const QString kFallback = QStringLiteral("/cgi-bin/kwapictrl");
// Both styles are compared as whole strings, so a changed space in the page's style sheet fails
// the tests too. They differ in the text colour alone.
const QString kErrorStyle = QStringLiteral("border:0px; color:red; border-image: transparent; background:transparent;");
const QString kStatusStyle =
    QStringLiteral("border:0px; color:white; border-image: transparent; background:transparent;");

template <typename T>
T *part(QWidget &page, const char *name)
{
    // The search goes through all descendants and matches the type as well as the name. A mismatch
    // gives null, and most callers use the result without checking it, so renaming a child widget
    // crashes the test.
    return page.findChild<T *>(QLatin1String(name));
}

// Every trigger form in the order emitted, as "<arguments>|<values joined by |>".
class TriggerLog : public QObject
{
public:
    // The signal has four overloads, hence qOverload for each. The leading digit is the number of
    // arguments and tells the forms apart in the log. Passing this as context ends the connections
    // with the log, and since the slots are lambdas the class needs no Q_OBJECT.
    explicit TriggerLog(ServeurConnectionWidget &page)
    {
        connect(&page, qOverload<QString, QString, bool>(&ServeurConnectionWidget::trigger), this,
                [this](QString s, QString u, bool v) { add({"3", s, u, QString::number(v)}); });
        connect(&page, qOverload<QString, QString, QString, bool>(&ServeurConnectionWidget::trigger), this,
                [this](QString s, QString u, QString p, bool v) { add({"4", s, u, p, QString::number(v)}); });
        connect(&page, qOverload<QString, QString, bool, QString, bool>(&ServeurConnectionWidget::trigger), this,
                [this](QString s, QString u, bool v, QString d, bool a) {
                    add({"5", s, u, QString::number(v), d, QString::number(a)});
                });
        connect(&page, qOverload<QString, QString, QString, bool, QString, bool>(&ServeurConnectionWidget::trigger),
                this, [this](QString s, QString u, QString p, bool v, QString d, bool a) {
                    add({"6", s, u, p, QString::number(v), d, QString::number(a)});
                });
    }
    QStringList seen;

private:
    // Flags arrive here as "0" or "1", so a plain answer reads "3|<server>|<url>|0". An empty
    // value still leaves its separator, which keeps the positions fixed.
    void add(const QStringList &values) { seen << values.join(QLatin1Char('|')); }
};
} // namespace

class TestAddressPage : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Qt Test calls init before every test function and every data row, so a server tested by
        // one row cannot affect the next, even if the system hands out the same port again.
        ConnectionTest::forget_tested_servers();
    }

    void form_layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        // These are the positions straight after construction, relative to connectFrame. The frame
        // sits at the page's origin, so they hold as page coordinates too.
        QTest::newRow("pushButton") << "pushButton" << QRect(480, 30, 101, 27);
        QTest::newRow("label_error") << "label_error" << QRect(140, 62, 451, 20);
        QTest::newRow("inServeur") << "inServeur" << QRect(140, 30, 231, 27);
        QTest::newRow("label_2") << "label_2" << QRect(365, 20, 21, 41);
        QTest::newRow("inPort") << "inPort" << QRect(380, 30, 71, 27);
        QTest::newRow("pluslabel") << "pluslabel" << QRect(860, 20, 47, 51);
        QTest::newRow("paramsLine") << "paramsLine" << QRect(590, 30, 151, 31);
    }
    void form_layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        ServeurConnectionWidget page;
        auto *frame = part<QFrame>(page, "connectFrame");
        QVERIFY(frame);
        QCOMPARE(frame->parentWidget(), &page);
        QCOMPARE(frame->geometry(), QRect(0, 0, 1047, 102));
        auto *widget = page.findChild<QWidget *>(name);
        QVERIFY(widget);
        // Geometry is relative to the parent, so the numbers mean something only if the parent is
        // the frame.
        QCOMPARE(widget->parentWidget(), frame);
        QCOMPARE(widget->geometry(), geometry);
    }

    void form_texts_and_settings()
    {
        ServeurConnectionWidget page;
        QCOMPARE(page.objectName(), QStringLiteral("ServeurConnectionWidget"));
        QCOMPARE(page.size(), QSize(1269, 695));
        QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
        QVERIFY(!page.parentWidget());

        auto *button = part<QPushButton>(page, "pushButton");
        QCOMPARE(button->text(), QStringLiteral("Connect"));
        QVERIFY(button->autoDefault());
        auto *server = part<QLineEdit>(page, "inServeur");
        QCOMPARE(server->placeholderText(), QStringLiteral("Here your server URL"));
        QVERIFY(server->inputMask().isEmpty());
        QVERIFY(server->text().isEmpty());
        auto *port = part<QLineEdit>(page, "inPort");
        QCOMPARE(port->text(), QStringLiteral("443"));
        QCOMPARE(port->layoutDirection(), Qt::LeftToRight);
        // This is the alignment before any band layout; band_styles expects the port centred once
        // setFrameGeometry has run.
        QCOMPARE(port->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        auto *colon = part<QLabel>(page, "label_2");
        QCOMPARE(colon->text(), QStringLiteral(":"));
        QCOMPARE(colon->font().family(), QStringLiteral("Public Sans"));
        QCOMPARE(colon->font().pointSize(), 10);
        QCOMPARE(colon->alignment(), Qt::AlignCenter);
        auto *status = part<QLabel>(page, "label_error");
        QVERIFY(status->text().isEmpty());
        QVERIFY(status->isEnabled());
        QVERIFY(part<QLabel>(page, "pluslabel")->text().isEmpty());
        QCOMPARE(page.getParamsLine(), part<QLineEdit>(page, "paramsLine"));
        // isHidden reports an explicit hide. isVisible would prove nothing here, since the page is
        // never shown and every child would be invisible.
        QVERIFY(page.getParamsLine()->isHidden());

        // Tab order: address, port, button.
        QCOMPARE(logintest::next_tab_stop(server), static_cast<QWidget *>(port));
        // next_tab_stop looks at the focus policy and not at visibility, so even a hidden field
        // placed between these two in the chain would fail the check.
        QCOMPARE(logintest::next_tab_stop(port), static_cast<QWidget *>(button));
    }

    void band_layout_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("logoY");
        // The expected value is (height - 96) / 2 in integer arithmetic: 125 gives 29 / 2 = 14,
        // and 81 gives -15 / 2 = -7, where rounding down would give -8. A band lower than 96 moves
        // the logo above its top edge.
        QTest::newRow("page band") << 125 << 14;
        QTest::newRow("exact") << 96 << 0;
        QTest::newRow("odd, truncated toward zero") << 81 << -7;
        QTest::newRow("short band") << 80 << -8;
    }
    void band_layout()
    {
        QFETCH(int, height);
        QFETCH(int, logoY);
        // The store directory has to exist before the page is laid out, because setFrameGeometry
        // looks up the deployment's files under it.
        favtest::StoreDir dir;
        ServeurConnectionWidget page;
        page.setFrameGeometry(0, 0, 900, height);
        QCOMPARE(page.geometry(), QRect(0, 0, 900, height));
        QCOMPARE(part<QFrame>(page, "connectFrame")->geometry(), QRect(0, 0, 900, height));
        auto *logo = part<QLabel>(page, "pluslabel");
        QCOMPARE(logo->geometry(), QRect(50, logoY, 64, 64));
        QVERIFY(!logo->isHidden());
    }

    void band_styles()
    {
        favtest::StoreDir dir;
        ServeurConnectionWidget page;
        // This first makes the status label white and enabled, so the checks at the end prove that
        // the layout itself puts back the red style and disables the label.
        page.statusDisplay("x");
        page.setFrameGeometry(0, 0, 1000, 125);
        QCOMPARE(part<QFrame>(page, "connectFrame")->styleSheet(),
                 QStringLiteral("border:0px; background: qlineargradient( x1:0, y1:0, x2:1, y2:1, stop:0 rgba(0, 0, 0, "
                                "100%), stop: 0.8 rgba(0, 0, 0, 20%), stop:1 rgba(0, 0, 0, 0%) );"));
        QCOMPARE(part<QLabel>(page, "label_2")->styleSheet(),
                 QStringLiteral("border: 0px; border-image: transparent; background: transparent; color: white; font: 14px;"));
        QCOMPARE(part<QPushButton>(page, "pushButton")->styleSheet(),
                 QStringLiteral("QPushButton { border-image:#b4b4b4; background:#FFFFFF; border-style:solid; "
                                "border-width: 0px; border-radius: 0px; color: black; font: bold 14px; "
                                "}QPushButton:hover        { background-color: #cccccc;}"));
        for (const char *name : {"inServeur", "paramsLine", "inPort"}) {
            auto *field = part<QLineEdit>(page, name);
            QVERIFY(!field->testAttribute(Qt::WA_MacShowFocusRect));
            QCOMPARE(field->styleSheet(), QStringLiteral("border-image:#b4b4b4; background:#b4b4b4; border-style:solid; "
                                                         "border-width: 1px; border-radius: 0px;"));
        }
        auto *port = part<QLineEdit>(page, "inPort");
        QCOMPARE(port->minimumWidth(), 70);
        // Equal minimum and maximum fix the width at 70, whatever a later resize asks for; the
        // form starts with 71.
        QCOMPARE(port->maximumWidth(), 70);
        // The mask leaves out the vertical bits, so just the horizontal change from right-aligned
        // to centred is tested.
        QCOMPARE(port->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        auto *status = part<QLabel>(page, "label_error");
        QCOMPARE(status->styleSheet(), kErrorStyle);
        QVERIFY(!status->isEnabled());
    }

    // The logo is the deployment's icon when there is one, else the band
    // shows through (it was a black square); a missing icon is logged on
    // every layout.
    void logo_is_the_deployment_icon_or_the_band()
    {
        favtest::StoreDir dir;
        LogCapture logs;
        ServeurConnectionWidget page;
        page.setFrameGeometry(0, 0, 600, 125);
        // The repeated call is deliberate: two layouts without an icon have to leave two log
        // lines.
        page.setFrameGeometry(0, 0, 600, 125);
        QCOMPARE(logs.lines().filter("[INFO] Serveur Connection widget :: setFrameGeometry :: icon file missing").size(), 2);
        const QRect logo(50, 14, 64, 64);
        const QImage with_label = logintest::render(&page);
        // Rendering once with the label and once without it, then comparing the same square, shows
        // that an empty logo paints nothing of its own over the gradient.
        part<QLabel>(page, "pluslabel")->hide();
        const QImage band_alone = logintest::render(&page);
        part<QLabel>(page, "pluslabel")->show();
        QVERIFY2(with_label.copy(logo) == band_alone.copy(logo), "the logo's place is not the band's own");

        // The icon is created while the page already exists, so the next layout must look for the
        // file again and not rely on its earlier result.
        QVERIFY(QDir().mkpath(dir.base() + "external"));
        QImage icon(64, 64, QImage::Format_RGB32);
        icon.fill(QColor(0, 200, 0));
        QVERIFY(icon.save(dir.base() + "external/icon.png"));
        page.setFrameGeometry(0, 0, 600, 125);
        // The count stays at 2 because the third layout found the icon and logged nothing.
        QCOMPARE(logs.lines().filter("icon file missing").size(), 2);
        QCOMPARE(part<QLabel>(page, "pluslabel")->styleSheet(),
                 "border: none; background: url(" + dir.base() + "external/icon.png) top center no-repeat; "
                 "width:64px; height:64px;");
        // Cutting 2 pixels off each side leaves a 60 by 60 square, which must be entirely green;
        // one differing pixel makes uniform_colour return an invalid colour.
        QCOMPARE(logintest::uniform_colour(logintest::render(&page), logo.adjusted(2, 2, -2, -2)), QColor(0, 200, 0));
    }

    void connect_button_has_the_deployment_line_colour()
    {
        favtest::StoreDir dir;
        QDir().mkpath(dir.base() + "external");
        QFile conf(dir.base() + "external/app.conf");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nline-favorite=#3366CC\n");
        // Closing writes the buffered text to disk before the page, created next, can read the
        // setting.
        conf.close();
        ServeurConnectionWidget page;
        page.setFrameGeometry(0, 0, 900, 125);
        const QImage image = logintest::render(&page);
        // The button's geometry is relative to the frame, which setFrameGeometry put at (0, 0) of
        // the page, so it can index the page's image directly.
        const QRect button = part<QPushButton>(page, "pushButton")->geometry();
        // The corners hold no text.
        QCOMPARE(image.pixelColor(button.topLeft() + QPoint(2, 2)), QColor(0x33, 0x66, 0xCC));
        // QRect's bottomRight is the last pixel inside the rectangle, so going back by 2 stays
        // within the button.
        QCOMPARE(image.pixelColor(button.bottomRight() - QPoint(2, 2)), QColor(0x33, 0x66, 0xCC));
    }

    void status_line_forms()
    {
        ServeurConnectionWidget page;
        auto *status = part<QLabel>(page, "label_error");
        page.statusDisplay("Connexion en cours ...");
        QCOMPARE(status->styleSheet(), kStatusStyle);
        QVERIFY(status->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("Connexion en cours ..."));
        page.errorTextDisplay("Connexion impossible");
        QCOMPARE(status->styleSheet(), kErrorStyle);
        QVERIFY(status->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("Connexion impossible"));
        // Clearing has to empty the text and also disable the label, which both display calls had
        // enabled.
        page.clearDisplay();
        QVERIFY(status->text().isEmpty());
        QVERIFY(!status->isEnabled());
    }

    // The button removes spaces; Return and Enter also remove "/". The page
    // always tests over HTTPS, on the server's own side.
    void typed_address_is_tested_over_https_data()
    {
        QTest::addColumn<QString>("typedServer");
        QTest::addColumn<QString>("typedPort");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("tested");
        QTest::addColumn<bool>("reaches");
        // A key of 0 means a click on the button; other values are sent to the address field as a
        // key press. In both address columns %1 stands for the server's port, filled in when the
        // row runs.
        QTest::newRow("button, spaces") << " 127.0. 0.1 " << " %1 " << 0 << "https://127.0.0.1:%1" << true;
        QTest::newRow("button, trailing slash") << "127.0.0.1/" << "%1" << 0 << "https://127.0.0.1:%1" << true;
        QTest::newRow("return drops slash") << "127.0.0.1/" << "%1" << int(Qt::Key_Return) << "https://127.0.0.1:%1" << true;
        QTest::newRow("enter, slashes and spaces") << "/ 127.0.0.1 /" << " %1" << int(Qt::Key_Enter)
                                                   << "https://127.0.0.1:%1" << true;
        // A pasted address is read as one: scheme, port and all.
        QTest::newRow("pasted address, return") << "https://127.0.0.1/" << "%1" << int(Qt::Key_Return)
                                                << "https://127.0.0.1:%1" << true;
        QTest::newRow("pasted address, button") << "HTTPS://127.0.0.1" << "%1" << 0 << "https://127.0.0.1:%1" << true;
    }
    void typed_address_is_tested_over_https()
    {
        QFETCH(QString, typedServer);
        QFETCH(QString, typedPort);
        QFETCH(int, key);
        QFETCH(QString, tested);
        QFETCH(bool, reaches);
        // The trusted authority must be in place before the page connects, or the certificate
        // would be refused and no trigger would follow.
        TrustedServer server;
        QVERIFY(server.started());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        // A port with a space inside it still reads as the port.
        const QString port = server.portText();
        // Port 45123 becomes "45 123" here, and the first row then types " 45 123 ". The URL under
        // test must still end in ":45123", so inner spaces have to go as well as outer ones.
        const QString spacedPort = port.left(2) + " " + port.mid(2);
        tested = tested.arg(port);

        ServeurConnectionWidget page;
        TriggerLog handed(page);
        QSignalSpy begins(&page, &ServeurConnectionWidget::beginConnect);
        auto *serverField = part<QLineEdit>(page, "inServeur");
        auto *portField = part<QLineEdit>(page, "inPort");
        serverField->setText(typedServer);
        portField->setText(typedPort.arg(spacedPort));
        page.show();
        if (key == 0)
            QTest::mouseClick(part<QPushButton>(page, "pushButton"), Qt::LeftButton);
        else
            QTest::keyClick(serverField, Qt::Key(key));
        // No event loop has run since the click or key, so the signal, the status text and the URL
        // checked here must be set within the input handler, before the server can answer.
        QCOMPARE(begins.count(), 1);
        QCOMPARE(part<QLabel>(page, "label_error")->text(), QStringLiteral("Connexion en cours ..."));
        QCOMPARE(page.connection_driver()->connection_test()->url_server(), tested);
        // The fields keep what was typed.
        QCOMPARE(serverField->text(), typedServer);
        // Cleaning works on a copy: the page must not write the stripped text back into its
        // fields.
        QCOMPARE(portField->text(), typedPort.arg(spacedPort));
        if (!reaches)
            return;
        QVERIFY(waitUntil([&] { return !handed.seen.isEmpty(); }, 15000));
        // With a plain answer the server and the URL are the same string, and the last value 0
        // says that no VPN is involved.
        QCOMPARE(handed.seen, QStringList{"3|" + tested + "|" + tested + "|0"});
        QVERIFY(server.requestCount(kCheck) >= 1);
        // The request must really have arrived over TLS; the https in the URL would not prove that
        // alone.
        QVERIFY(server.requests(kCheck).last().secure);
        QVERIFY(part<QLabel>(page, "label_error")->text().isEmpty());
        QVERIFY(!part<QLabel>(page, "label_error")->isEnabled());
    }

    void answer_is_handed_on_once_or_twice_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QStringList>("expected");
        // The string holds %1 twice, and one call of arg replaces both, so a single port fills the
        // server and the URL.
        const QString a = "https://127.0.0.1:%1|https://127.0.0.1:%1";
        QTest::newRow("plain") << QByteArray(R"({"state":"ready"})") << QString() << QStringList{"3|" + a + "|0"};
        // With parameters the answer is handed on twice, and the order counts: first the form
        // without them, then the form that carries them.
        QTest::newRow("plain with parameters")
            << QByteArray(R"({"state":"ready"})") << "cam=4" << QStringList{"3|" + a + "|0", "4|" + a + "|cam=4|0"};
        // A vpn_domain in the reply selects the longer forms and sets the VPN flag to 1. The last
        // value follows kwappprotection, "1" here and "0" in the next row.
        QTest::newRow("vpn") << QByteArray(R"({"vpn_domain":"v.example","kwappprotection":"1"})") << QString()
                             << QStringList{"5|" + a + "|1|v.example|1"};
        QTest::newRow("vpn with parameters")
            << QByteArray(R"({"vpn_domain":"v.example","kwappprotection":"0"})") << "cam=4"
            << QStringList{"5|" + a + "|1|v.example|0", "6|" + a + "|cam=4|1|v.example|0"};
    }
    void answer_is_handed_on_once_or_twice()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, params);
        QFETCH(QStringList, expected);
        TrustedServer server;
        QVERIFY(server.started());
        server.on("POST", kCheck, HttpReply::json(reply));
        for (QString &e : expected)
            e = e.arg(server.portText());
        ServeurConnectionWidget page;
        TriggerLog handed(page);
        QSignalSpy stops(&page, &ServeurConnectionWidget::stopConnect);
        // The field is hidden from the user but still supplies the parameters, so the test sets it
        // directly.
        page.getParamsLine()->setText(params);
        part<QLineEdit>(page, "inServeur")->setText("127.0.0.1");
        part<QLineEdit>(page, "inPort")->setText(server.portText());
        page.connection();
        // One answer hands on in one call: the list is whole once its first entry is there.
        QVERIFY(waitUntil([&] { return !handed.seen.isEmpty(); }, 15000));
        QCOMPARE(handed.seen, expected);
        // A successful attempt reports through trigger alone; stopConnect belongs to the failures.
        QCOMPARE(stops.count(), 0);
    }

    void failures_show_the_driver_text_in_red_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("both paths refuse") << "refuse" << "Serveur injoignable, connexion impossible.";
        QTest::newRow("certificate refused") << "certificate" << "Echec de connexion sécurisée";
    }
    void failures_show_the_driver_text_in_red()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        TestHttpServer server;
        // It exists before the attempt starts, so the question about the certificate finds an
        // answer ready instead of blocking the test.
        DialogAnswerer answerer;
        if (kind == "certificate") {
            // Self-signed: the built-in authority does not know it, so the user is asked.
            const TestCert &self = TestCertificates::instance().selfSigned();
            QVERIFY(server.listen(QHostAddress::LocalHost, self.certPath, self.keyPath));
            // Answering "Non" declines the certificate, which leads to the message of the second
            // row.
            answerer.pressButton("Non");
        } else {
            // Without certificate paths this is a plain HTTP server.
            QVERIFY(server.listen());
        }
        server.on("POST", kCheck, HttpReply::notFound());
        server.on("POST", kFallback, HttpReply::notFound());

        ServeurConnectionWidget page;
        // This is the size the form gives connectFrame, so the status label lies fully within the
        // rendered picture.
        page.resize(1047, 102);
        QSignalSpy stops(&page, &ServeurConnectionWidget::stopConnect);
        part<QLineEdit>(page, "inServeur")->setText("127.0.0.1");
        part<QLineEdit>(page, "inPort")->setText(QString::number(server.port()));
        page.show();
        page.connection();
        // The attempt ends in the call that reports it (a reply or its time-out)
        // and leaves nothing running: a second stop would come in that call.
        QVERIFY(waitUntil([&] { return stops.count() > 0; }, 20000));
        QCOMPARE(stops.count(), 1);
        auto *status = part<QLabel>(page, "label_error");
        QCOMPARE(status->text(), message);
        QCOMPARE(status->styleSheet(), kErrorStyle);
        QVERIFY(status->isEnabled());
        QCOMPARE(part<QLineEdit>(page, "inServeur")->text(), QStringLiteral("127.0.0.1"));
        // Painted in red.
        QVERIFY(logintest::count_near(logintest::render(&page), status->geometry(), QColor(255, 0, 0), 90) > 5);
        if (kind == "certificate") {
            // The user is asked once per attempt; a second dialog for the same certificate would
            // raise the count.
            QCOMPARE(answerer.count(), 1);
            QCOMPARE(answerer.seen().first().buttons, QStringList({"Oui", "Non"}));
        }
    }

    void scanned_address_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        // Port 443 stays in the URL, while 80 switches to http and is left out. The 8443 row
        // guards against treating ports by anything but their full or contained "443": it must
        // keep its own number. A missing address or port hands on nothing.
        QTest::newRow("443") << "127.0.0.3" << "443" << "https://127.0.0.3:443";
        QTest::newRow("8443 contains 443") << "127.0.0.3" << "8443" << "https://127.0.0.3:8443";
        QTest::newRow("80") << "127.0.0.3" << "80" << "http://127.0.0.3";
        QTest::newRow("no port") << "127.0.0.3" << "" << "";
        QTest::newRow("no ip") << "" << "443" << "";
    }
    void scanned_address()
    {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, address);
        ServeurConnectionWidget page;
        TriggerLog handed(page);
        // The slot is looked up by name at run time, so a renamed slot or a changed parameter list
        // makes invokeMethod return false and fails here, not at compile time.
        QVERIFY(QMetaObject::invokeMethod(&page, "set_scanned_ip", Q_ARG(QString, ip), Q_ARG(QString, port)));
        QCOMPARE(handed.seen,
                 address.isEmpty() ? QStringList() : QStringList{"3|" + address + "|" + address + "|0"});
        // A scanned address is handed on without a connection test, so the driver's URL stays
        // empty.
        QCOMPARE(page.connection_driver()->connection_test()->url_server(), QString());
    }

    void favoris_slot_asks_for_a_reload()
    {
        ServeurConnectionWidget page;
        QSignalSpy reloads(&page, &ServeurConnectionWidget::reload_favoris);
        // The argument has no influence on the outcome; the slot just has to emit reload_favoris
        // once.
        QVERIFY(QMetaObject::invokeMethod(&page, "favoris", Q_ARG(QString, "ignored")));
        QCOMPARE(reloads.count(), 1);
    }

    void five_value_attempt_tests_as_given()
    {
        TestHttpServer server;
        // A plain server fits the last argument of the call below: false there gives an http URL,
        // unlike an attempt from the fields.
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        ServeurConnectionWidget page;
        TriggerLog handed(page);
        QSignalSpy begins(&page, &ServeurConnectionWidget::beginConnect);
        // Leftover text shows that this form of connection empties the status line, where the one
        // without arguments writes a progress text.
        page.statusDisplay("old");
        page.connection("127.0.0.1", QString::number(server.port()), "admin", "pw", false);
        QCOMPARE(begins.count(), 1);
        QVERIFY(part<QLabel>(page, "label_error")->text().isEmpty());
        QVERIFY(waitUntil([&] { return !handed.seen.isEmpty(); }, 10000));
        const QString a = "http://127.0.0.1:" + QString::number(server.port());
        QCOMPARE(handed.seen, QStringList{"3|" + a + "|" + a + "|0"});
        // The attempt receives the login and password, but the request that tests the server must
        // not carry the password.
        QVERIFY(!server.lastRequest().body.contains("pw"));
    }

    void other_keys_are_consumed()
    {
        ServeurConnectionWidget page;
        QSignalSpy begins(&page, &ServeurConnectionWidget::beginConnect);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        // A new key event counts as accepted, so it is marked ignored first; otherwise the check
        // below would pass even if the page did nothing.
        key.ignore();
        QApplication::sendEvent(&page, &key);
        QVERIFY(key.isAccepted());
        QCOMPARE(begins.count(), 0);
    }

    // Escape ends the program's event loop with 0, even while the server
    // has not answered yet.
    void escape_ends_the_event_loop_with_code_0()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The reply never comes, so the attempt is still pending when Escape is pressed.
        server.on("POST", kCheck, HttpReply::stalled());
        ServeurConnectionWidget page;
        part<QLineEdit>(page, "inServeur")->setText("127.0.0.1");
        part<QLineEdit>(page, "inPort")->setText(QString::number(server.port()));
        page.show();
        page.connection();
        // A connection without a readable request is enough to show that the attempt is under way.
        QVERIFY(waitUntil([&] { return server.requestCount() > 0 || server.connectionCount() > 0; }, 5000));
        QCOMPARE(part<QLabel>(page, "label_error")->text(), QStringLiteral("Connexion en cours ..."));

        // The key has to arrive while exec is running, because asking an event loop to exit before
        // it has started has no effect. The delay and the event queue see to that.
        QTimer::singleShot(50, &page, [&page] { QTest::keyClick(part<QLineEdit>(page, "inServeur"), Qt::Key_Escape); });
        // Safety net only: a key that ends nothing fails the test instead of hanging it.
        QTimer safety;
        safety.setSingleShot(true);
        // The code 99 differs from the expected 0, so a time-out shows up as a failed comparison.
        connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        safety.start(10000);
        QCOMPARE(QApplication::exec(), 0);
    }
};

// The classes with Q_OBJECT are defined in a .cpp file, so the generated .moc file has to be
// included after them, as below.
OSTREL_TEST(TestAddressPage)
#include "tst_address_page.moc"
