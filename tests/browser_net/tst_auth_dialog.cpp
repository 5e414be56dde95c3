/*
 * Checks the login dialog a web view raises: what it shows, what its answer sends to the server
 * and what a cancel leaves behind. Answers are queued on a DialogAnswerer before the load, because
 * the dialog comes up while the load is still waiting for it. answer_with() builds such an answer
 * and first records the dialog's state in a list of Asked, which the test compares afterwards. The
 * proxy test needs no server and calls the view's handler directly.
 */
#include "ViewFixture.h"

#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace ostrel::test;
using browsernet::ViewFixture;

namespace {

// What one dialog showed before the answer changed it. The list holds one entry per dialog, in the
// order they came up.
struct Asked
{
    QString title;
    QString info;
    QString user;     // field content when the dialog came up
    QString password;
    // Stays false when the password field is not found, so a missing field cannot pass for a
    // masked one.
    bool masked = false;
};

// Fills the form, records what it showed, then answers with OK or Escape.
std::function<void(QWidget *)> answer_with(QList<Asked> *asked, const QString &user, const QString &password, bool ok)
{
    // The texts and the flag are copied into the closure, but the list is held by pointer and must
    // outlive the answerer. The fields are found by object name, so renaming one in the form
    // breaks the lookup.
    return [=](QWidget *dialog) {
        auto *name = dialog->findChild<QLineEdit *>("m_userNameLineEdit");
        auto *pass = dialog->findChild<QLineEdit *>("m_passwordLineEdit");
        auto *info = dialog->findChild<QLabel *>("m_infoLabel");
        Asked a;
        a.title = dialog->windowTitle();
        a.info = info ? info->text() : QString();
        a.user = name ? name->text() : QStringLiteral("<none>");
        a.password = pass ? pass->text() : QStringLiteral("<none>");
        a.masked = pass && pass->echoMode() == QLineEdit::Password;
        asked->append(a);
        // Escape leaves the fields untouched, so the user and password passed along with it have
        // no effect.
        if (!ok) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        name->setText(user);
        pass->setText(password);
        auto *box = dialog->findChild<QDialogButtonBox *>("buttonBox");
        box->button(QDialogButtonBox::Ok)->click();
    };
}

// Holds a tag and an ampersand, so a label that showed the realm unescaped would differ from the
// expected text.
const QByteArray kRealm = "Zone <b>cams</b> & co";

} // namespace

// Server logins asked by pages, against a loopback server that challenges.
class TestAuthenticationDialog : public QObject
{
    Q_OBJECT
private slots:
    void typed_credentials_reach_the_server()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The accented name also checks the encoding: the login succeeds only if the browser sends
        // the bytes the server expects.
        server.onHandler("GET", "/", HttpAuth::requireBasic(kRealm, "opérateur", "s3cr&t", HttpReply::html("<title>in</title>")));
        QList<Asked> asked;
        DialogAnswerer answerer(20000);
        answerer.custom(answer_with(&asked, QString::fromUtf8("opérateur"), "s3cr&t", true));
        // Set up before the view, so the check for the password in the log covers the whole login.
        LogCapture logs;
        ViewFixture f;
        QVERIFY(f.load(server.url("/")));
        QCOMPARE(f.view->title(), QString("in"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].title, QString("Authentication Required"));
        // Realm and address are shown literally: both escaped.
        QCOMPARE(asked[0].info, "Enter username and password for \"Zone &lt;b&gt;cams&lt;/b&gt; &amp; co\" at "
                                    + server.urlString("/").toHtmlEscaped());
        QCOMPARE(asked[0].user, QString());
        QCOMPARE(asked[0].password, QString());
        QVERIFY(asked[0].masked);
        QVERIFY(!logs.contains("s3cr&t"));
    }

    void empty_fields_send_empty_credentials()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onHandler("GET", "/", HttpAuth::requireBasic("r", "", "", HttpReply::html("<title>anonymous</title>")));
        QList<Asked> asked;
        DialogAnswerer answerer(20000);
        answerer.custom(answer_with(&asked, "", "", true));
        ViewFixture f;
        QVERIFY(f.load(server.url("/")));
        QCOMPARE(f.view->title(), QString("anonymous"));
        // Basic credentials are the Base64 form of "user:password". With both empty only the colon
        // is left, which encodes to "Og==", so the header is sent even then.
        QCOMPARE(server.lastRequest().header("authorization"), QByteArray("Basic Og=="));
    }

    void escape_refuses_and_a_second_request_starts_empty()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onHandler("GET", "/", HttpAuth::requireBasic("r", "u", "p", HttpReply::html("<title>in</title>")));
        QList<Asked> asked;
        DialogAnswerer answerer(20000);
        answerer.custom(answer_with(&asked, "u", "wrong", true));     // refused by the server: asked again
        answerer.custom(answer_with(&asked, QString(), QString(), false)); // Escape
        ViewFixture f;
        QVERIFY(f.load(server.url("/")));
        // The load's end alone does not show that both questions were asked, so the second dialog
        // is awaited before the list is read.
        QVERIFY(answerer.waitForDialogs(2, 20000));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[1].user, QString()); // nothing remembered from the first
        QCOMPARE(asked[1].password, QString());
        QVERIFY(f.view->title() != QString("in"));
        // The first request, then the one with the wrong password; none after Escape.
        QCOMPARE(server.requestCount("/"), 2);
    }

    void proxy_question_names_the_proxy_escaped()
    {
        QList<Asked> asked;
        DialogAnswerer answerer(20000);
        answerer.custom(answer_with(&asked, "pu", "pp", true));
        answerer.custom(answer_with(&asked, QString(), QString(), false));
        ViewFixture f;
        QAuthenticator auth;
        // The handler returns once the dialog is closed, so its results can be checked straight
        // away.
        f.view->handleProxyAuthenticationRequired(QUrl("http://127.0.0.1/"), &auth, "proxy<&>.local");
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].info, QString("Connect to proxy \"proxy&lt;&amp;&gt;.local\" using:"));
        QCOMPARE(auth.user(), QString("pu"));
        QCOMPARE(auth.password(), QString("pp"));
        QAuthenticator cancelled;
        // A user name makes the authenticator non-null. That it is null afterwards proves the
        // cancel cleared it, and not that it was never filled.
        cancelled.setUser("stale");
        f.view->handleProxyAuthenticationRequired(QUrl("http://127.0.0.1/"), &cancelled, "p");
        QVERIFY(cancelled.isNull());
    }
};

OSTREL_TEST(TestAuthenticationDialog)
#include "tst_auth_dialog.moc"
