/*
 * Loads pages over HTTPS with certificates the engine cannot validate, answers the view's question
 * box and checks the box, the log, the page and the server afterwards. Answers are queued on a
 * DialogAnswerer before the box can come up. Where the wording depends on the error code,
 * logged_code() takes the code from the view's log and the expected text is derived from it, so no
 * test fixes a code. The server's request count shows the effect of the decision: a refused
 * connection ends before any HTTP request is sent.
 */
#include "ViewFixture.h"

#include "browser/CertificateErrorPolicy.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

using namespace ostrel::test;
using browsernet::ViewFixture;

namespace {

// Buttons are found and compared by their text, so these must match the box letter for letter,
// accents included.
const QString kDangerAccept = QString::fromUtf8("J'accepte le risque (déconseillé)");
const QString kDangerReject = QString::fromUtf8("Refuser (recommandé)");

QByteArray png_bytes()
{
    // The width of 4 is what the picture test looks for as naturalWidth; change both together.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A page holding `count` pictures from another server.
QByteArray page_with_pictures(const QUrl &base, int count)
{
    QByteArray html = "<html><head><title>cams</title></head><body>";
    // The numbered names give each picture its own address, so one download cannot serve two of
    // them: a count of 6 asks for /img/0.png to /img/5.png.
    for (int i = 0; i < count; ++i)
        html += "<img src=\"" + base.toString().toUtf8() + "/img/" + QByteArray::number(i) + ".png\">";
    return html + "</body></html>";
}

const TestCert &cert_named(const QString &name)
{
    auto &certs = TestCertificates::instance();
    if (name == "expired")
        return certs.expired();
    if (name == "wrongHost")
        return certs.wrongHost();
    if (name == "rotated")
        return certs.rotated();
    if (name == "server")
        return certs.server();
    // Reached for "selfSigned" and for any name not listed above, so a misspelt name gives the
    // self-signed certificate instead of an error.
    return certs.selfSigned();
}

// The code the view logged for its question, or 0.
int logged_code(const LogCapture &logs)
{
    // The sign is optional because engine codes can be negative. The first matching line wins, so
    // with several questions in one log this is the code of the first.
    static const QRegularExpression re("Web view :: handleCertificateError :: url=.* :: type=(-?\\d+) :: ");
    for (const QString &line : logs.lines()) {
        const auto m = re.match(line);
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return 0;
}

QString page_text(QWebEnginePage *page)
{
    // A document that is being replaced may have no body yet; the text is then empty and the
    // script does not fail.
    return WebPageTester::runJs(page, "document.body ? document.body.innerText : ''", 10000).toString();
}

// The answer buttons of a box, without the platform's "Show Details..." toggle.
QStringList answer_buttons(const DialogAnswerer::Seen &seen)
{
    // The toggle belongs to the box's detailed text and its label follows the language in use, so
    // both the English and the French word are left out.
    QStringList buttons;
    for (const QString &b : seen.buttons)
        if (!b.contains("details", Qt::CaseInsensitive) && !b.contains(QString::fromUtf8("détails"), Qt::CaseInsensitive))
            buttons << b;
    return buttons;
}

} // namespace

// The certificate questions of a real page against an HTTPS server whose
// certificate the engine cannot validate.
class TestCertificatePage : public QObject
{
    Q_OBJECT
private slots:
    void many_pictures_of_one_bad_server_ask_once()
    {
        TestHttpServer bad;
        QVERIFY(bad.listen(QHostAddress::LocalHost, cert_named("server").chainPath, cert_named("server").keyPath));
        bad.onPrefix("GET", "/img/", HttpReply::ok(png_bytes(), "image/png"));
        TestHttpServer plain;
        QVERIFY(plain.listen());
        // The page itself comes over plain HTTP, so it loads without a question and only the
        // pictures meet the bad certificate.
        plain.on("GET", "/", HttpReply::html(page_with_pictures(bad.baseUrl(), 6)));

        LogCapture logs;
        DialogAnswerer answerer(20000);
        answerer.pressButton(kDangerAccept);
        ViewFixture f;
        QVERIFY(f.load(plain.url("/")));
        QVERIFY2(WebPageTester::runJs(f.view->page(), "1").isValid(), "page alive");
        // Every picture arrives once the one question is answered.
        QVERIFY(waitUntil([&] {
            // A picture that failed also counts as complete, but with a natural width of 0. Asking
            // for 4 makes sure it was really received.
            return WebPageTester::runJs(f.view->page(),
                                        "Array.from(document.images).every(i => i.complete && i.naturalWidth == 4)")
                .toBool();
        }, 30000));
        QCOMPARE(answerer.count(), 1);
        const DialogAnswerer::Seen box = answerer.seen().first();
        QCOMPARE(box.title, QString::fromUtf8("[DANGER] Connexion non sécurisée"));
        QCOMPARE(answer_buttons(box), QStringList({kDangerAccept, kDangerReject}));
        QVERIFY(box.text.startsWith(QString::fromUtf8("ALERTE DE SÉCURITÉ\n\n")));
        // The text depends on the code the engine reported, so it is worked out from the logged
        // one.
        QVERIFY(box.text.endsWith(certificate_error_text(logged_code(logs))));
        QVERIFY(box.detailedText.contains(QString::fromLatin1(cert_named("server").sha256WithColons()).toUpper()));
        // Matched only up to the folder, as it is not fixed which picture raises the question.
        QVERIFY(logs.contains("[INFO] Web view :: handleCertificateError :: user accepted :: url=" + bad.urlString("/img/")));
        // One request per picture: those that waited for the answer went through, and none was
        // fetched twice.
        QCOMPARE(bad.requestCount(), 6);
    }

    void refusing_pictures_of_one_bad_server_asks_once()
    {
        TestHttpServer bad;
        QVERIFY(bad.listen(QHostAddress::LocalHost, cert_named("server").chainPath, cert_named("server").keyPath));
        bad.onPrefix("GET", "/img/", HttpReply::ok(png_bytes(), "image/png"));
        TestHttpServer plain;
        QVERIFY(plain.listen());
        plain.on("GET", "/", HttpReply::html(page_with_pictures(bad.baseUrl(), 6)));

        LogCapture logs;
        DialogAnswerer answerer(20000);
        // The box stays open a moment, as a user reads it: the other pictures' errors wait under it.
        answerer.custom([&logs](QWidget *dialog) {
            // Of six pictures one raises the box, which leaves five to queue under it. The wait
            // runs the event loop so that their errors can arrive. If fewer come, the button is
            // pressed after the time-out all the same, and the real number is counted below.
            waitUntil([&] { return logs.lines().filter("queued under active dialog").size() >= 5; }, 10000);
            for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
                if (b->text() == kDangerReject) {
                    b->click();
                    return;
                }
        });
        ViewFixture f;
        f.view->load(plain.url("/"));
        // The title of the error page is the sign that the refusal has taken effect.
        QVERIFY(waitUntil([&] { return f.view->title() == QString::fromUtf8("Connexion bloquée"); }, 30000));
        // Every picture's error has had its answer: a second box could only have come before.
        QVERIFY(logs.waitFor("queued errors for 127.0.0.1:" + QString::number(bad.port()), 10000));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(bad.requestCount(), 0);
        // Taken from the log rather than assumed to be five, since the number of errors that
        // arrive while the box is open depends on timing.
        const int queued = logs.lines().filter("queued under active dialog").size();
        const QString text = page_text(f.view->page());
        QVERIFY(queued > 0);
        {
            QVERIFY(logs.contains(QStringLiteral("applied reject decision to %1 queued errors for 127.0.0.1:%2").arg(queued).arg(bad.port())));
            // The picture that raised the box is not among the queued ones, hence the one added:
            // with 5 queued the page reports 6.
            QVERIFY2(text.contains(QStringLiteral("Détail : %1 ressources ont été bloquées sur cette page.").arg(queued + 1)), qPrintable(text));
        }
        qInfo() << "errors queued under the box:" << queued;
    }

    void refusal_replaces_the_page_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("how"); // "button" or "closed"
        QTest::newRow("self-signed") << "selfSigned" << "button";
        QTest::newRow("expired") << "expired" << "button";
        QTest::newRow("wrong host") << "wrongHost" << "button";
        // Closing the box without choosing a button has to count as a refusal.
        QTest::newRow("box closed") << "selfSigned" << "closed";
    }
    void refusal_replaces_the_page()
    {
        QFETCH(QString, cert);
        QFETCH(QString, how);
        TestHttpServer bad;
        QVERIFY(bad.listen(QHostAddress::LocalHost, cert_named(cert).chainPath, cert_named(cert).keyPath));
        // Neither this title nor this text may appear: the error page takes their place and the
        // server gets no request.
        bad.on("GET", "/", HttpReply::html("<title>secret</title><p>never shown</p>"));

        LogCapture logs;
        DialogAnswerer answerer(20000);
        if (how == "closed")
            answerer.custom([](QWidget *dialog) { dialog->close(); });
        else
            answerer.reject();
        ViewFixture f;
        f.view->load(bad.url("/"));
        QVERIFY(answerer.waitForDialogs(1, 30000));
        QVERIFY(waitUntil([&] { return f.view->title() == QString::fromUtf8("Connexion bloquée"); }, 20000));
        const int code = logged_code(logs);
        // 0 means that no question was logged, and the texts derived from the code below would
        // then prove nothing.
        QVERIFY(code != 0);
        const QString text = page_text(f.view->page());
        QVERIFY2(text.contains(QString::fromUtf8("Vous avez refusé le certificat de sécurité du serveur 127.0.0.1.")), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8("Raison : ") + certificate_error_text(code)), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8("Détail : La connexion à cette ressource a été bloquée.")), qPrintable(text));
        QVERIFY(logs.contains("[INFO] Web view :: handleCertificateError :: user rejected :: url=" + bad.urlString("/")));
        QVERIFY(logs.waitFor("[INFO] Web view :: handleCertificateError :: rendering error page", 5000));
        QCOMPARE(bad.requestCount(), 0);
        // The button matches the mode the code gives.
        const QStringList buttons = answer_buttons(answerer.seen().first());
        // The mode follows from the code, so the data rows need not say which buttons they expect.
        // A mild code gives the plain pair, any other the danger pair.
        if (CertificateErrorPolicy::is_mild_code(code))
            QCOMPARE(buttons, QStringList({"Accepter pour continuer", "Refuser"}));
        else
            QCOMPARE(buttons, QStringList({kDangerAccept, kDangerReject}));
    }

    void another_certificate_on_the_same_port_is_a_danger()
    {
        // The port is chosen beforehand because both servers must use the same one: the view has
        // to see one address with two certificates.
        const quint16 port = TestHttpServer::unusedPort();
        auto first = std::make_unique<TestHttpServer>();
        QVERIFY(first->listen(QHostAddress::LocalHost, cert_named("server").chainPath, cert_named("server").keyPath, port));
        first->on("GET", "/", HttpReply::html("<title>one</title>"));

        LogCapture logs;
        DialogAnswerer answerer(20000);
        answerer.pressButton(kDangerAccept);
        ViewFixture f;
        QVERIFY(f.load(first->url("/")));
        QCOMPARE(f.view->title(), QString("one"));
        QCOMPARE(answerer.count(), 1);
        // A first certificate has nothing to differ from, so it is not reported as rotated, though
        // the mode is already danger.
        QVERIFY(logs.contains(":: rotated=no :: mode=danger"));

        // The server comes back with another certificate on the same host and port.
        first.reset();
        TestHttpServer second;
        QVERIFY(second.listen(QHostAddress::LocalHost, cert_named("rotated").chainPath, cert_named("rotated").keyPath, port));
        second.on("GET", "/", HttpReply::html("<title>two</title>"));
        // Queued only now, for the second question. The same view is used again, so its earlier
        // acceptance is in force and must not cover the new certificate.
        answerer.reject();
        f.view->load(second.url("/"));
        // The answerer's count goes on from the first load, so the new box is number 2, found at
        // index 1 below.
        QVERIFY(answerer.waitForDialogs(2, 30000));
        QVERIFY(logs.waitFor(":: rotated=yes :: mode=danger", 5000));
        QCOMPARE(answerer.seen().at(1).title, QString::fromUtf8("[DANGER] Connexion non sécurisée"));
        QVERIFY(waitUntil([&] { return f.view->title() == QString::fromUtf8("Connexion bloquée"); }, 20000));
        QCOMPARE(second.requestCount(), 0);
    }

    void a_new_view_asks_again()
    {
        TestHttpServer bad;
        QVERIFY(bad.listen(QHostAddress::LocalHost, cert_named("selfSigned").chainPath, cert_named("selfSigned").keyPath));
        bad.on("GET", "/", HttpReply::html("<title>ok</title>"));
        DialogAnswerer answerer(20000);
        // One acceptance for each of the two views. If the first were remembered beyond its view,
        // the second would stay unused and the count would be 1.
        answerer.pressButton(kDangerAccept);
        answerer.pressButton(kDangerAccept);
        {
            // The block ends the first view and its profile before the second is made, while the
            // server and its certificate stay the same.
            ViewFixture f;
            QVERIFY(f.load(bad.url("/")));
            QCOMPARE(f.view->title(), QString("ok"));
        }
        ViewFixture g;
        QVERIFY(g.load(bad.url("/")));
        QCOMPARE(g.view->title(), QString("ok"));
        QCOMPARE(answerer.count(), 2);
    }
};

OSTREL_TEST(TestCertificatePage)
#include "tst_certificate_page.moc"
