/*
 * Tests the ConnectionWidget login page from its fixed layout and colours to the result of a login
 * attempt. Typed fields pass to the page's connection driver and its connection test; a server
 * that answers "ready" leads to the trigger signal with the connected address, the session kept in
 * Http_singleton and, for an unknown server and login, an offer to store a favourite.
 * Http_singleton and the list of tested servers outlive a page, so both are reset before each
 * test. Tests that tick the HTTPS box set the port afterwards, because the box rewrites it.
 */
#include "FavoritesFixture.h"
#include "LoginFixture.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "connection/Connect.h"
#include "connection/ConnectionTest.h"
#include "connection/ConnectionWidget.h"
#include "settings/Settings.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace ostrel::test;
using favtest::StoreDir;

namespace {
const QString kCheck = QStringLiteral("/bin/kwservercheck.php");
const QString kFallback = QStringLiteral("/cgi-bin/kwapictrl");

// Looks a widget up by object name and type through the whole tree below the page. The result is
// null when either does not match, so the names passed in must be exactly those the page sets.
template <typename T>
T *part(QWidget &page, const char *name)
{
    return page.findChild<T *>(QLatin1String(name));
}

// Fills the fields as given, without starting an attempt. It leaves the HTTPS box alone, so a test
// that ticks the box after this call has to set the port again.
void type_in(ConnectionWidget &page, const QString &server, const QString &port, const QString &login,
             const QString &password)
{
    part<QLineEdit>(page, "inServeur")->setText(server);
    part<QLineEdit>(page, "inPort")->setText(port);
    part<QLineEdit>(page, "inLogin")->setText(login);
    part<QLineEdit>(page, "inPassword")->setText(password);
}

// Gives the address handed to the connection test, or an empty text when no attempt was started.
// Tests can thus tell whether and where an attempt went without a server answering.
QString tested_url(ConnectionWidget &page)
{
    return page.connection_driver()->connection_test()->url_server();
}

// Clears each part of the session that a successful login leaves in the process-wide singleton. A
// server left there would break the check after a failed login that none is kept.
void forget_session()
{
    Http_singleton *state = Http_singleton::instance();
    state->set_server(QString());
    state->set_login(QString());
    state->set_port(QString());
    state->set_https(false);
    state->set_connected_url(QString());
}
} // namespace

// Each test builds its own page, so state held by the page, such as the memory of an earlier
// Return key, does not pass from one test to the next.
class TestLoginPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and before each row of a table.
    void init()
    {
        // The record of tested servers belongs to the class and not to one page, so without this a
        // result from an earlier row could still count in the next.
        ConnectionTest::forget_tested_servers();
        forget_session();
    }
    // Runs after a failed test as well, so that a session from this class does not reach the tests
    // that follow in the same process.
    void cleanup()
    {
        forget_session();
    }

    void form_layout_data()
    {
        QTest::addColumn<QString>("name");
        // Positions are relative to the frame, not the page. With the frame at (120, 70), inLogin
        // at (230, 150) appears at (350, 220) on the page.
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("inLogin") << "inLogin" << QRect(230, 150, 161, 27);
        QTest::newRow("inPassword") << "inPassword" << QRect(230, 190, 161, 27);
        QTest::newRow("pushButton") << "pushButton" << QRect(220, 250, 99, 27);
        QTest::newRow("label_3") << "label_3" << QRect(160, 150, 71, 31);
        QTest::newRow("label") << "label" << QRect(140, 190, 81, 31);
        QTest::newRow("label_error") << "label_error" << QRect(0, 290, 541, 20);
        QTest::newRow("label_4") << "label_4" << QRect(170, 100, 51, 31);
        QTest::newRow("inServeur") << "inServeur" << QRect(230, 100, 131, 27);
        QTest::newRow("label_2") << "label_2" << QRect(405, 90, 21, 41);
        QTest::newRow("inPort") << "inPort" << QRect(370, 100, 31, 27);
        QTest::newRow("httpsCheckBox") << "httpsCheckBox" << QRect(410, 100, 70, 31);
    }
    void form_layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        // The page is not shown: the positions are fixed when it is built and need no layout pass.
        ConnectionWidget page;
        auto *frame = part<QFrame>(page, "connectFrame");
        QCOMPARE(frame->geometry(), QRect(120, 70, 549, 340));
        auto *widget = page.findChild<QWidget *>(name);
        QVERIFY(widget);
        // The expected coordinates have a meaning only if the widget sits directly in the frame.
        QCOMPARE(widget->parentWidget(), frame);
        QCOMPARE(widget->geometry(), geometry);
    }

    void form_texts_and_settings()
    {
        ConnectionWidget page;
        QCOMPARE(page.objectName(), QStringLiteral("ConnectionWidget"));
        QCOMPARE(page.size(), QSize(803, 568));
        QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
        auto *frame = part<QFrame>(page, "connectFrame");
        QCOMPARE(frame->styleSheet(), QStringLiteral("backgroudcolor = black;"));
        QCOMPARE(frame->frameShape(), QFrame::Box);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
        QCOMPARE(part<QPushButton>(page, "pushButton")->text(), QStringLiteral("Connexion"));
        // A push button has autoDefault off unless it lies in a dialog, so here the page has to
        // switch it on.
        QVERIFY(part<QPushButton>(page, "pushButton")->autoDefault());
        QCOMPARE(part<QLabel>(page, "label_3")->text(), QStringLiteral("Identifiant"));
        QCOMPARE(part<QLabel>(page, "label")->text(), QStringLiteral("Mot de passe"));
        QCOMPARE(part<QLabel>(page, "label_4")->text(), QStringLiteral("<html><head/><body><p>Serveur</p></body></html>"));
        auto *colon = part<QLabel>(page, "label_2");
        QCOMPARE(colon->text(), QStringLiteral(":"));
        QCOMPARE(colon->font().pointSize(), 10);
        QCOMPARE(colon->alignment(), Qt::AlignCenter);
        auto *error = part<QLabel>(page, "label_error");
        // The error label starts empty and enabled. Restyling through setFrameGeometry disables
        // it, and a failed login enables it again.
        QVERIFY(error->text().isEmpty());
        QVERIFY(error->isEnabled());
        QCOMPARE(error->alignment(), Qt::AlignCenter);
        QCOMPARE(part<QLineEdit>(page, "inPort")->text(), QStringLiteral("80"));
        QCOMPARE(part<QCheckBox>(page, "httpsCheckBox")->text(), QStringLiteral("HTTPS"));
        QVERIFY(!part<QCheckBox>(page, "httpsCheckBox")->isChecked());
        auto *password = part<QLineEdit>(page, "inPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // QLineEdit sets these four hints itself when its echo mode becomes Password.
        QCOMPARE(password->inputMethodHints(), Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                                                   | Qt::ImhNoPredictiveText);

        // Each widget is compared with the one after it, so six names give five checks; "i + 1"
        // ends the loop before it would read past the last name.
        const QStringList order{"inServeur", "inPort", "httpsCheckBox", "inLogin", "inPassword", "pushButton"};
        for (int i = 0; i + 1 < order.size(); ++i)
            QCOMPARE(logintest::next_tab_stop(page.findChild<QWidget *>(order.at(i)))->objectName(), order.at(i + 1));
    }

    void palettes_data()
    {
        QTest::addColumn<bool>("frame");
        // The colour role is stored as a plain int and cast back in the test, which spares
        // registering the enum as a test data type.
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("normal");
        QTest::addColumn<QColor>("disabled");
        const QColor black(0, 0, 0), white(255, 255, 255), tip(255, 255, 220);
        QTest::newRow("page window") << false << int(QPalette::Window) << QColor(255, 0, 0) << QColor(255, 0, 0);
        QTest::newRow("page base") << false << int(QPalette::Base) << QColor(255, 0, 0) << QColor(255, 0, 0);
        QTest::newRow("page light") << false << int(QPalette::Light) << QColor(255, 0, 0) << QColor(255, 0, 0);
        // The page's shades are related by number to this red of 170: light is 255, midlight lies
        // halfway at 212, dark is half at 85 and mid is two thirds at 113.
        QTest::newRow("page button") << false << int(QPalette::Button) << QColor(170, 0, 0) << QColor(170, 0, 0);
        QTest::newRow("page midlight") << false << int(QPalette::Midlight) << QColor(212, 0, 0) << QColor(212, 0, 0);
        QTest::newRow("page dark") << false << int(QPalette::Dark) << QColor(85, 0, 0) << QColor(85, 0, 0);
        QTest::newRow("page mid") << false << int(QPalette::Mid) << QColor(113, 0, 0) << QColor(113, 0, 0);
        // The page's text roles are black on red and turn to the dark shade 85 when disabled, so a
        // disabled field can be told from an active one.
        QTest::newRow("page window text") << false << int(QPalette::WindowText) << black << QColor(85, 0, 0);
        QTest::newRow("page text") << false << int(QPalette::Text) << black << QColor(85, 0, 0);
        QTest::newRow("page button text") << false << int(QPalette::ButtonText) << black << QColor(85, 0, 0);
        QTest::newRow("page bright text") << false << int(QPalette::BrightText) << white << white;
        QTest::newRow("page shadow") << false << int(QPalette::Shadow) << black << black;
        QTest::newRow("page tool tip text") << false << int(QPalette::ToolTipText) << black << black;
        QTest::newRow("page alternate base") << false << int(QPalette::AlternateBase) << QColor(212, 127, 127)
                                             << QColor(170, 0, 0);
        QTest::newRow("page tool tip base") << false << int(QPalette::ToolTipBase) << tip << tip;
        // In the frame these ten roles are black whether enabled or not. The role number goes into
        // the row name to keep the names distinct; Window, for example, becomes "frame role 10".
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Light,
                                         QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow,
                                         QPalette::AlternateBase, QPalette::ToolTipText})
            QTest::addRow("frame role %d", int(role)) << true << int(role) << black << black;
        // Text in the frame is white and turns black when disabled. Bright text below is the
        // exception and stays white.
        QTest::newRow("frame window text") << true << int(QPalette::WindowText) << white << black;
        QTest::newRow("frame text") << true << int(QPalette::Text) << white << black;
        QTest::newRow("frame button text") << true << int(QPalette::ButtonText) << white << black;
        QTest::newRow("frame bright text") << true << int(QPalette::BrightText) << white << white;
        QTest::newRow("frame tool tip base") << true << int(QPalette::ToolTipBase) << tip << tip;
    }
    void palettes()
    {
        QFETCH(bool, frame);
        QFETCH(int, role);
        QFETCH(QColor, normal);
        QFETCH(QColor, disabled);
        ConnectionWidget page;
        // The frame carries colours of its own that differ from the page's, so each row states
        // which of the two palettes it means.
        const QPalette palette = frame ? part<QFrame>(page, "connectFrame")->palette() : page.palette();
        const auto r = QPalette::ColorRole(role);
        QCOMPARE(palette.color(QPalette::Active, r), normal);
        // Inactive has to equal Active, or the page would change colour when its window loses the
        // focus.
        QCOMPARE(palette.color(QPalette::Inactive, r), normal);
        QCOMPARE(palette.color(QPalette::Disabled, r), disabled);
    }

    // Painted: the red page with the frame's box around the fields.
    void rendered_page()
    {
        ConnectionWidget page;
        const QImage image = logintest::render(&page);
        // This point and the next lie outside the frame, which covers x from 120 to 668 and y from
        // 70 to 409.
        QCOMPARE(image.pixelColor(10, 10), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(790, 550), QColor(255, 0, 0));
        // This point lies inside the frame, at (180, 230) in its coordinates, between the password
        // field and the button. It must be red as well: the frame's black palette is not painted
        // as a background.
        QCOMPARE(image.pixelColor(300, 300), QColor(255, 0, 0));
        // The box line on the frame's left edge, dark against the red.
        QVERIFY(logintest::count_near(image, QRect(119, 150, 4, 100), QColor(0, 0, 0), 60) >= 100);
        // The port field shows its default text.
        const QRect port = part<QLineEdit>(page, "inPort")->geometry().translated(120, 70);
        // Three pixels are cut from each side to leave out the field's border, so the dark pixels
        // counted belong to the text.
        QVERIFY(logintest::count_near(image, port.adjusted(3, 3, -3, -3), QColor(0, 0, 0), 90) > 5);
    }

    void frame_layout_styles()
    {
        ConnectionWidget page;
        // The error is set before the restyling so that the end of the test can show its text
        // survives while the label is disabled.
        page.errorDisplay(QStringLiteral("ancienne erreur"));
        page.setFrameGeometry(10, 20, 600, 380);
        QCOMPARE(page.styleSheet(), QStringLiteral("background:rgba(255, 255, 255, 10%)"));
        auto *frame = part<QFrame>(page, "connectFrame");
        QCOMPARE(frame->geometry(), QRect(10, 20, 600, 380));
        QCOMPARE(frame->styleSheet(), QStringLiteral("border: 0px ridge gray; border-radius: 5px"));
        // The captions get new places for the restyled page. label_3, for instance, grows to the
        // left and keeps its right edge: 160 + 71 and 140 + 91 both give 231.
        QCOMPARE(part<QLabel>(page, "label")->geometry(), QRect(125, 190, 95, 31));
        QCOMPARE(part<QLabel>(page, "label_3")->geometry(), QRect(140, 150, 91, 31));
        QCOMPARE(part<QLabel>(page, "label_4")->geometry(), QRect(160, 100, 111, 31));
        QCOMPARE(part<QLabel>(page, "label_2")->geometry(), QRect(405, 90, 21, 41));
        // label_error is not in this list because it has a red style of its own, checked further
        // down.
        for (const char *name : {"label", "label_3", "label_4", "label_2"})
            QCOMPARE(part<QLabel>(page, name)->styleSheet(),
                     QStringLiteral("border:0px; border-image: transparent; background:transparent; color:white; font: 14px;"));
        QCOMPARE(part<QCheckBox>(page, "httpsCheckBox")->styleSheet(),
                 QStringLiteral("border:0px; border-image: transparent; background:transparent; color:white; font: 12px;"));
        QCOMPARE(part<QPushButton>(page, "pushButton")->styleSheet(),
                 QStringLiteral("border-image:#b4b4b4; background:#b4b4b4; border-style:solid; border-width: 1px; "
                                "border-radius: 5px; font: 12px;"));
        for (const char *name : {"inLogin", "inPassword", "inServeur", "inPort"})
            QCOMPARE(part<QLineEdit>(page, name)->styleSheet(),
                     QStringLiteral("border-image:#b4b4b4; background:#b4b4b4; border-style:solid; border-width: 1px; "
                                    "border-radius: 7px;"));
        auto *error = part<QLabel>(page, "label_error");
        QCOMPARE(error->styleSheet(),
                 QStringLiteral("border:0px; color:red; border-image: transparent; background:transparent;"));
        // Disabling does not clear the label; the old text is still there until another message
        // replaces it.
        QVERIFY(!error->isEnabled());
        QCOMPARE(error->text(), QStringLiteral("ancienne erreur"));
    }

    // The port follows the box; the scheme follows the box alone.
    void port_follows_the_https_box()
    {
        ConnectionWidget page;
        auto *port = part<QLineEdit>(page, "inPort");
        auto *box = part<QCheckBox>(page, "httpsCheckBox");
        page.show();
        // A port that matches neither scheme shows that the box overwrites whatever was typed:
        // 8080 becomes 443, and unticking then gives 80, not 8080 again.
        port->setText("8080");
        // The click lands on the indicator at the left edge, since a check box reacts to its
        // indicator and text but not to the empty rest of its rectangle.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(box->isChecked());
        QCOMPARE(port->text(), QStringLiteral("443"));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QCOMPARE(port->text(), QStringLiteral("80"));
        port->setText("8081");
        // The partial state stands for neither scheme, so the typed port has to stay.
        page.checkedvalue(Qt::PartiallyChecked);
        QCOMPARE(port->text(), QStringLiteral("8081"));

        box->setChecked(true);
        // The port is written after the box is ticked, so that 80 is what the attempt sees and not
        // the 443 of the box.
        port->setText("80");
        type_in(page, "127.0.0.1", "80", "", "");
        QTest::mouseClick(part<QPushButton>(page, "pushButton"), Qt::LeftButton);
        // HTTPS together with port 80 shows that the scheme is not worked out from the port.
        QCOMPARE(tested_url(page), QStringLiteral("https://127.0.0.1:80"));
    }

    void button_with_empty_fields_tests_them_as_they_are()
    {
        ConnectionWidget page;
        page.show();
        QTest::mouseClick(part<QPushButton>(page, "pushButton"), Qt::LeftButton);
        QCOMPARE(tested_url(page), QStringLiteral("http://:80"));
    }

    void return_needs_a_login_and_a_password_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("starts");
        QTest::newRow("both") << "admin" << "pw" << true;
        // The fields are not trimmed before the check, so a single space counts as filled in.
        QTest::newRow("spaces count") << " " << " " << true;
        QTest::newRow("no password") << "admin" << "" << false;
        QTest::newRow("no login") << "" << "pw" << false;
    }
    void return_needs_a_login_and_a_password()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, starts);
        ConnectionWidget page;
        type_in(page, "127.0.0.9", "81", login, password);
        page.show();
        // No server is needed here: the address is handed to the connection test at once, and the
        // answer is not waited for.
        QTest::keyClick(part<QLineEdit>(page, "inPassword"), Qt::Key_Return);
        QCOMPARE(tested_url(page), starts ? QStringLiteral("http://127.0.0.9:81") : QString());
        // A refused Return stays silent; the user gets no message about the missing field.
        QVERIFY(part<QLabel>(page, "label_error")->text().isEmpty());
    }

    void failure_shows_the_driver_text()
    {
        StoreDir dir;
        TestHttpServer server;
        QVERIFY(server.listen());
        // Both addresses the page may ask answer 404, so no way is left for the check to succeed.
        server.on("POST", kCheck, HttpReply::notFound());
        server.on("POST", kFallback, HttpReply::notFound());
        ConnectionWidget page;
        QSignalSpy reloads(&page, &ConnectionWidget::reload_favoris);
        QSignalSpy triggers(&page, &ConnectionWidget::trigger);
        type_in(page, "127.0.0.1", QString::number(server.port()), "admin", "pw");
        // This disables the error label, so the later isEnabled check shows that the failure
        // itself enabled it.
        page.setFrameGeometry(120, 70, 549, 340);
        page.connection();
        // The reload signal is also sent after a failure. Here it serves as the sign that the
        // attempt is over, since trigger must not come.
        QVERIFY(waitUntil([&] { return reloads.count() > 0; }, 15000));
        auto *error = part<QLabel>(page, "label_error");
        QCOMPARE(error->text(), QStringLiteral("Serveur injoignable, connexion impossible."));
        QVERIFY(error->isEnabled());
        QCOMPARE(triggers.count(), 0);
        // The typed login stays in its field, so the user can try again without entering it anew.
        QCOMPARE(part<QLineEdit>(page, "inLogin")->text(), QStringLiteral("admin"));
        // A failed attempt must leave no session behind, or a later re-login would use a server
        // that was not reached.
        QVERIFY(Http_singleton::instance()->get_server().isEmpty());
    }

    // A new server and login is offered as a favourite; the answer decides
    // what is stored. The connected address is handed on in every case, and
    // the session is kept for the re-login (the password in memory only).
    void new_server_is_offered_as_a_favourite_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("storedName");
        QTest::newRow("named") << "Salle serveurs" << "Salle serveurs";
        // An empty answer falls back to the server name, unlike in FavorisRegister, where an
        // accepted empty name is stored empty.
        QTest::newRow("empty name takes the server") << "" << "127.0.0.1";
        // "<cancel>" is a marker used by this test alone and is not typed into the dialog. The
        // empty storedName then means that no favourite is expected.
        QTest::newRow("cancelled") << "<cancel>" << "";
    }
    void new_server_is_offered_as_a_favourite()
    {
        QFETCH(QString, answer);
        QFETCH(QString, storedName);
        StoreDir dir;
        LogCapture logs;
        logintest::TrustedServer server;
        QVERIFY(server.started());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        DialogAnswerer answerer;
        if (answer == "<cancel>")
            answerer.reject();
        else
            answerer.enterText(answer);

        ConnectionWidget page;
        QSignalSpy triggers(&page, &ConnectionWidget::trigger);
        QSignalSpy reloads(&page, &ConnectionWidget::reload_favoris);
        // The port is left empty for now, because ticking the box below writes one; the server's
        // real port goes in after that.
        type_in(page, "127.0.0.1", "", "admin", "Pw-secret-91");
        part<QCheckBox>(page, "httpsCheckBox")->setChecked(true);
        part<QLineEdit>(page, "inPort")->setText(server.portText());
        page.show();
        // Enter on the keypad has its own key code, so it is tried here while other tests use
        // Return.
        QTest::keyClick(part<QLineEdit>(page, "inPassword"), Qt::Key_Enter);
        QVERIFY(waitUntil([&] { return triggers.count() > 0; }, 15000));

        const QString connected = "https://127.0.0.1:" + server.portText();
        // Takes the first argument of the first recorded signal, which is the connected address.
        QCOMPARE(triggers.first().first().toString(), connected);
        QCOMPARE(answerer.count(), 1);
        const DialogAnswerer::Seen offer = answerer.seen().first();
        QCOMPARE(offer.title, QStringLiteral("Nouvelle connexion detectée."));
        QCOMPARE(offer.label, QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
        // The offer proposes the server without its port, although the port is stored with the
        // favourite.
        QCOMPARE(offer.inputValue, QStringLiteral("127.0.0.1"));

        Http_singleton *state = Http_singleton::instance();
        // These checks apply to the cancelled row too: the session is kept whether or not the
        // favourite is.
        QCOMPARE(state->get_server(), QStringLiteral("127.0.0.1"));
        QCOMPARE(state->get_login(), QStringLiteral("admin"));
        QCOMPARE(state->get_port(), server.portText());
        QVERIFY(state->get_https());
        QCOMPARE(state->get_connected_url(), connected);

        const favtest::IniText ini = dir.read();
        const QString section = "favoris";
        if (storedName.isEmpty()) {
            QVERIFY(!ini.subgroups(section).contains("127.0.0.1-admin"));
            // With the offer refused the favourites have not changed, so no reload is announced.
            QCOMPARE(reloads.count(), 0);
        } else {
            QCOMPARE(reloads.count(), 1);
            QCOMPARE(ini.value(section, "127.0.0.1-admin/serv_hostname"), storedName);
            QCOMPARE(ini.value(section, "127.0.0.1-admin/serv_ip"), QStringLiteral("127.0.0.1"));
            QCOMPARE(ini.value(section, "127.0.0.1-admin/serv_port"), server.portText());
            QCOMPARE(ini.value(section, "127.0.0.1-admin/serv_login"), QStringLiteral("admin"));
            QCOMPARE(ini.value(section, "127.0.0.1-admin/serv_ishttps"), QStringLiteral("true"));
            // The address is enciphered in the file, so it has to be deciphered before it can be
            // compared.
            QCOMPARE(favtest::decipher(ini.value(section, "127.0.0.1-admin/serv_urlcnx")), connected);
            // The password entry must be missing altogether, not merely empty.
            QVERIFY(!ini.has(section, "127.0.0.1-admin/serv_passwd"));
        }
        // The password goes nowhere: not the server, the log or the file.
        for (const HttpRequest &r : server.requests())
            QVERIFY(!r.body.contains("Pw-secret-91"));
        QVERIFY(!logs.contains("Pw-secret-91"));
        QVERIFY(!dir.bytes().contains("Pw-secret-91"));
    }

    // Known means a stored key exactly equal to server + "-" + login.
    void known_favourite_is_not_offered_data()
    {
        QTest::addColumn<QString>("typedLogin");
        QTest::addColumn<bool>("offered");
        QTest::newRow("same login") << "admin" << false;
        QTest::newRow("other case") << "Admin" << true;
        QTest::newRow("trailing space") << "admin " << true;
    }
    void known_favourite_is_not_offered()
    {
        QFETCH(QString, typedLogin);
        QFETCH(bool, offered);
        StoreDir dir;
        // Stored with port 80 while the attempt uses the test server's port: a favourite is known
        // by server and login, whatever its port.
        Settings().set_favoris_plain("Quai", "127.0.0.1", "80", "admin", false, "http://127.0.0.1/old");
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        DialogAnswerer answerer(1000);
        // Rejecting keeps the typed login out of the store; accepting would make favoris_exists
        // true in the rows where the last check expects false.
        answerer.reject();
        ConnectionWidget page;
        QSignalSpy triggers(&page, &ConnectionWidget::trigger);
        type_in(page, "127.0.0.1", QString::number(server.port()), typedLogin, "pw");
        page.connection();
        QVERIFY(waitUntil([&] { return triggers.count() > 0; }, 15000));
        QCOMPARE(answerer.count(), offered ? 1 : 0);
        QCOMPARE(page.favoris_exists("127.0.0.1", typedLogin), !offered);
    }

    // A known favourite is rewritten with the connected address once an
    // attempt has come through Return or Enter, and from then on.
    void known_favourite_rewrite_is_sticky()
    {
        StoreDir dir;
        const QString key = QStringLiteral("127.0.0.1-admin");
        // Reads the file again on each call, so it shows what is on disk at that moment and not an
        // earlier state.
        auto stored_url = [&] { return favtest::decipher(dir.read().value("favoris", key + "/serv_urlcnx")); };
        auto store_old = [] {
            Settings().set_favoris_plain("Quai", "127.0.0.1", "80", "admin", false, "http://127.0.0.1/old");
        };
        // The favourite has to exist before the first attempt, or the page would offer it instead
        // of treating it as known.
        store_old();
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        const QString connected = "http://127.0.0.1:" + QString::number(server.port());
        DialogAnswerer answerer(1000);
        ConnectionWidget page;
        QSignalSpy triggers(&page, &ConnectionWidget::trigger);
        type_in(page, "127.0.0.1", QString::number(server.port()), "admin", "pw");
        page.show();

        // An attempt by the button alone leaves the stored address as it was.
        QTest::mouseClick(part<QPushButton>(page, "pushButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return triggers.count() == 1; }, 15000));
        QCOMPARE(stored_url(), QStringLiteral("http://127.0.0.1/old"));

        // Return rewrites the address of the known favourite. Its name stays "Quai", so the user's
        // own choice is not lost.
        QTest::keyClick(part<QLineEdit>(page, "inLogin"), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return triggers.count() == 2; }, 15000));
        QCOMPARE(stored_url(), connected);
        QCOMPARE(dir.read().value("favoris", key + "/serv_hostname"), QStringLiteral("Quai"));

        // Puts the old address back, so that the next button click shows whether the page still
        // remembers the earlier Return. Without this the comparison would hold even if nothing
        // were written.
        store_old();
        QTest::mouseClick(part<QPushButton>(page, "pushButton"), Qt::LeftButton);
        // Each attempt adds one trigger, and waiting for the exact count keeps the next step from
        // starting before this attempt is over.
        QVERIFY(waitUntil([&] { return triggers.count() == 3; }, 15000));
        QCOMPARE(stored_url(), connected);
        // The favourite is known throughout, so none of the three attempts may open the offer.
        QCOMPARE(answerer.count(), 0);
    }

    // The session the page keeps is the one an empty server reply logs in
    // to again.
    void kept_session_is_logged_in_again_after_an_empty_reply()
    {
        StoreDir dir;
        logintest::TrustedServer server;
        QVERIFY(server.started());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        DialogAnswerer answerer;
        answerer.reject();
        ConnectionWidget page;
        QSignalSpy triggers(&page, &ConnectionWidget::trigger);
        type_in(page, "127.0.0.1", server.portText(), "admin", "pw");
        part<QCheckBox>(page, "httpsCheckBox")->setChecked(true);
        // Written again after the box was ticked, because ticking replaces the port set by
        // type_in.
        part<QLineEdit>(page, "inPort")->setText(server.portText());
        page.connection();
        QVERIFY(waitUntil([&] { return triggers.count() > 0; }, 15000));
        // The login has already made at least one check request, so the re-login is recognised by
        // one more than this count.
        const int checks = server.requestCount(kCheck);

        // Building the parser from an empty text stands for a server reply without content and
        // starts the re-login. The braces matter: with QString() in their place the line would
        // declare a function and build nothing.
        JSONparser dropped(QString{});
        QVERIFY(server.waitForRequests(kCheck, checks + 1, 15000));
        // The re-login has to use HTTPS as the first login did, which shows that the scheme was
        // kept with the session.
        QVERIFY(server.requests(kCheck).last().secure);
        // Waits for the re-login to finish before the server and the page are destroyed, so that
        // it does not run on into the next test.
        QVERIFY(waitUntil([] { return !BrowserApplication::instance()->relogin_running(); }, 15000));
    }

    void other_keys_are_consumed()
    {
        ConnectionWidget page;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
        // A new key event counts as accepted, so the flag is cleared first. It can then be set at
        // the end only because the page took the key.
        key.ignore();
        QApplication::sendEvent(&page, &key);
        QVERIFY(key.isAccepted());
        // Taking the key must not start an attempt.
        QVERIFY(tested_url(page).isEmpty());
    }

    void escape_ends_the_event_loop_with_code_0()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The server takes the connection but does not answer, so the attempt is still pending
        // when Escape arrives.
        server.on("POST", kCheck, HttpReply::stalled());
        ConnectionWidget page;
        type_in(page, "127.0.0.1", QString::number(server.port()), "admin", "pw");
        page.show();
        page.connection();
        QVERIFY(waitUntil([&] { return server.connectionCount() > 0; }, 5000));
        // exec() below blocks, so the key press has to come from a timer inside the running loop.
        // Naming the page as context drops the call if the page is destroyed first.
        QTimer::singleShot(50, &page, [&page] { QTest::keyClick(part<QLineEdit>(page, "inLogin"), Qt::Key_Escape); });
        // Safety net only: a key that ends nothing fails the test instead of hanging it.
        QTimer safety;
        safety.setSingleShot(true);
        // The code 99 differs from the expected 0, so the comparison below tells this exit from
        // the one caused by Escape.
        connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        safety.start(10000);
        // exec() returns the code the loop was ended with, so 0 here means that Escape ended it,
        // even with an attempt under way.
        QCOMPARE(QApplication::exec(), 0);
    }
};

// As with any Q_OBJECT class defined in a .cpp, the moc file is included after the class, since it
// needs the complete definition.
OSTREL_TEST(TestLoginPage)
#include "tst_login_page.moc"
