/*
 * Checks the static helpers of Onvif that build SOAP requests: the security header with its
 * password digest, the envelope around it, the redacted copy for logs, the creation time on the
 * camera's clock, and the content type. The results are compared with independent sources where
 * possible, openssl for the digest and xmllint for the XML. The clock tests shift the read time
 * instead of sleeping, and allow for the second that may pass during the call.
 */
#include "onvif/Onvif.h"

#include "support/FakeOnvifCamera.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using ostrel::test::FakeOnvifCamera;
using ostrel::test::ScopedTimeZone;

namespace {

// Returns the text of the first element with this local name under a prefix starting with "ws",
// skipping its attributes. The text ends at the next "<" and entities stay escaped. No match gives
// an empty result.
QByteArray element(const QByteArray &xml, const char *name)
{
    const QRegularExpression re(QStringLiteral("<ws[a-z]+:%1\\b[^>]*>([^<]*)</").arg(QLatin1String(name)));
    return re.match(QString::fromUtf8(xml)).captured(1).toUtf8();
}

// SHA-1 and Base64 computed by openssl, independently of the code under test.
QByteArray openssl_digest(const QByteArray &input)
{
    // The 20 raw bytes of the hash go straight into base64. If the shell cannot start, the result
    // is empty, which the caller checks for before comparing digests.
    QProcess sh;
    sh.start("sh", {"-c", "openssl dgst -sha1 -binary | base64"});
    if (!sh.waitForStarted(5000))
        return {};
    sh.write(input);
    // openssl reads until its input ends, so without this it would go on waiting and the read
    // below would find nothing.
    sh.closeWriteChannel();
    sh.waitForFinished(10000);
    return sh.readAllStandardOutput().trimmed();
}

} // namespace

class TestSoapMessages : public QObject
{
    Q_OBJECT
private slots:
    void security_header_digest_verifies_independently_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "admin" << "s3cret";
        QTest::newRow("empty password") << "admin" << "";
        // The digest must be taken over the UTF-8 bytes of the password, since another encoding
        // would give a different hash for the accented letters and the euro sign.
        QTest::newRow("utf-8 password") << "opérateur" << "mot de passe é€";
    }
    void security_header_digest_verifies_independently()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        const QByteArray header = Onvif::buildSecurityHeader(user, password, "2024-01-01T10:00:00Z");
        const QByteArray nonceText = element(header, "Nonce");
        const QByteArray digestText = element(header, "Password");
        // A nonce of 16 bytes is five groups of three and one byte over, which Base64 writes as 24
        // characters ending in "==".
        QCOMPARE(nonceText.size(), 24);
        QVERIFY(nonceText.endsWith("=="));
        // A SHA-1 hash of 20 bytes leaves two bytes over after six groups, hence 28 characters and
        // a single "=".
        QCOMPARE(digestText.size(), 28);
        QVERIFY(digestText.endsWith("="));
        QCOMPARE(element(header, "Created"), QByteArray("2024-01-01T10:00:00Z"));
        QCOMPARE(element(header, "Username"), user.toUtf8());
        // The nonce is hashed as its decoded bytes, not as its Base64 text, followed by the
        // creation time and the password.
        const QByteArray expected = openssl_digest(QByteArray::fromBase64(nonceText) + "2024-01-01T10:00:00Z" + password.toUtf8());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(digestText, expected);
        // The password must not appear in clear. An empty one is let through because every text
        // contains the empty string.
        QVERIFY(!header.contains(password.toUtf8()) || password.isEmpty());
    }

    void two_headers_differ_in_nonce_and_digest()
    {
        // User, password and time are the same in both calls, so a difference can come only from a
        // fresh nonce, which must also change the digest.
        const QByteArray a = Onvif::buildSecurityHeader("u", "p", "2024-01-01T10:00:00Z");
        const QByteArray b = Onvif::buildSecurityHeader("u", "p", "2024-01-01T10:00:00Z");
        QVERIFY(element(a, "Nonce") != element(b, "Nonce"));
        QVERIFY(element(a, "Password") != element(b, "Password"));
    }

    void envelope_is_well_formed_and_escapes_the_user()
    {
        // The user name holds all five characters that XML escapes, so one that was missed would
        // show in the text or in xmllint's errors.
        const QByteArray envelope = Onvif::buildSoapEnvelope(Onvif::buildSecurityHeader("a&b<c>\"'", "p", QString()),
                                                             "<GetNodes xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"/>");
        QVERIFY(envelope.startsWith("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"));
        QVERIFY(envelope.contains("<wsse:Username>a&amp;b&lt;c&gt;&quot;&apos;</wsse:Username>"));
        QVERIFY(envelope.contains("<wsse:Username>a&amp;b&lt;c&gt;&quot;&apos;</wsse:Username>"));
        QCOMPARE(FakeOnvifCamera::xmllintErrors(envelope), QString());
        QVERIFY(Onvif::buildSoapEnvelope({}, {}).contains("<s:Header></s:Header>"));
        const QByteArray noUser = Onvif::buildSecurityHeader("", "", QString());
        QVERIFY(noUser.contains("<wsse:Username></wsse:Username>"));
        // Without a Created text the local UTC clock is used.
        const QDateTime created = QDateTime::fromString(QString::fromUtf8(element(noUser, "Created")), "yyyy-MM-dd'T'HH:mm:ss'Z'");
        QVERIFY(created.isValid());
    }

    void logged_envelopes_hide_digest_and_nonce()
    {
        // The secrets are read from the full envelope, because the logged copy no longer holds
        // them. The user name stays readable in the log.
        const QByteArray envelope = Onvif::buildSoapEnvelope(Onvif::buildSecurityHeader("u", "p", QString()), "<x/>");
        const QString logged = Onvif::redactedEnvelope(envelope);
        QVERIFY(!logged.contains(QString::fromUtf8(element(envelope, "Password"))));
        QVERIFY(!logged.contains(QString::fromUtf8(element(envelope, "Nonce"))));
        QVERIFY(logged.contains("<wsse:Username>u</wsse:Username>"));
        QVERIFY(logged.contains("#PasswordDigest\">***</wsse:Password>"));
    }

    void created_follows_the_camera_clock_data()
    {
        QTest::addColumn<QString>("cameraTime");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<QString>("expected");
        // The clock was read 90 s ago, so 10:00:00 on the camera is 10:01:30 by now.
        QTest::newRow("90 s later") << "2024-01-01T10:00:00Z" << 90000 << "2024-01-01T10:01:30Z";
        // 23:59:59 plus 1.5 s passes midnight, so the date must move on as well, and the half
        // second is not written.
        QTest::newRow("milliseconds dropped") << "2024-01-01T23:59:59Z" << 1500 << "2024-01-02T00:00:00Z";
        QTest::newRow("does not parse") << "2024-13-45T99:00:00Z" << 0 << "";
    }
    void created_follows_the_camera_clock()
    {
        QFETCH(QString, cameraTime);
        QFETCH(int, elapsedMs);
        QFETCH(QString, expected);
        // Dating the reading back by elapsedMs stands in for time that has really passed.
        const QDateTime readAt = QDateTime::currentDateTime().addMSecs(-elapsedMs);
        const QString created = Onvif::adjustedCameraTime(cameraTime, readAt);
        // Time keeps running between taking readAt and the call, so a result one second later is
        // accepted too: 10:01:31 for 10:01:30.
        if (expected.isEmpty())
            QVERIFY(created.isEmpty());
        else
            QVERIFY2(created == expected || created == QDateTime::fromString(expected, "yyyy-MM-dd'T'HH:mm:ss'Z'").addSecs(1).toString("yyyy-MM-dd'T'HH:mm:ss'Z'"),
                     qPrintable(created));
    }

    void camera_clock_is_utc_in_any_local_zone_data()
    {
        QTest::addColumn<QString>("cameraTime");
        QTest::addColumn<QString>("expected");
        // Paris skips 02:00-03:00 on 29 March 2026 and repeats 02:00-03:00 on 25 October.
        QTest::newRow("in the spring gap") << "2026-03-29T02:30:00Z" << "2026-03-29T02:30:00Z";
        // Taken as Paris time, 02:30 on this day would name two moments an hour apart, while as
        // UTC it names one.
        QTest::newRow("in the autumn repeat") << "2026-10-25T02:30:00Z" << "2026-10-25T02:30:00Z";
        // Paris is one hour ahead in winter and two in summer, so a mix-up with local time would
        // show here as 09:00 instead of 10:00.
        QTest::newRow("ordinary winter hour") << "2026-01-15T10:00:00Z" << "2026-01-15T10:00:00Z";
        QTest::newRow("ordinary summer hour") << "2026-07-15T23:59:59Z" << "2026-07-15T23:59:59Z";
    }
    void camera_clock_is_utc_in_any_local_zone()
    {
        QFETCH(QString, cameraTime);
        QFETCH(QString, expected);
        const ScopedTimeZone paris("Europe/Paris");
        QCOMPARE(QDateTime(QDate(2026, 7, 15), QTime(12, 0)).offsetFromUtc(), 7200); // the zone really is in force
        // A null read time means no elapsed time is added, so the camera's time comes back
        // unchanged.
        const QString created = Onvif::adjustedCameraTime(cameraTime, QDateTime());
        QCOMPARE(created, expected);
        // The time elapsed since the clock was read is added in real time too.
        const QString later = Onvif::adjustedCameraTime(cameraTime, QDateTime::currentDateTime().addSecs(-60));
        // The Z in the format is plain text, so the value must already be in UTC when it is
        // printed, or a local hour would be labelled as UTC.
        const QDateTime e = QDateTime::fromString(expected, Qt::ISODate).toUTC();
        QVERIFY2(later == e.addSecs(60).toString("yyyy-MM-dd'T'HH:mm:ss'Z'")
                     || later == e.addSecs(61).toString("yyyy-MM-dd'T'HH:mm:ss'Z'"),
                 qPrintable(later));
    }

    void content_type_carries_the_action_and_tags_strip()
    {
        // SOAP 1.2 passes the action as a quoted parameter of the content type, not in a header of
        // its own.
        QCOMPARE(Onvif::soapActionContentType("http://www.onvif.org/ver20/ptz/wsdl/GetNodes"),
                 QString("application/soap+xml; charset=utf-8; action=\"http://www.onvif.org/ver20/ptz/wsdl/GetNodes\""));
        // Just the exact tag "probe:" is removed. A name that starts with Probe but has no colon,
        // or has another prefix, stays as it is.
        QCOMPARE(Onvif::stripProbeTag("probe:GetNodes"), QString("GetNodes"));
        QCOMPARE(Onvif::stripProbeTag("ProbeGetNodes"), QString("ProbeGetNodes"));
        QCOMPARE(Onvif::stripProbeTag("PTZ:Stop"), QString("PTZ:Stop"));
    }
};

OSTREL_TEST(TestSoapMessages)
#include "tst_soap_messages.moc"
