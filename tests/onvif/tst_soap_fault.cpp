/*
 * Checks how parseSoapFault turns a camera's reply into a SoapFault: whether it is a fault, and
 * which code, reason and detail it gets. The table covers well-formed SOAP 1.2 and 1.1 faults,
 * HTML and plain text, ordinary answers that merely contain a fault word, and XML cut off midway.
 * Replies come from fault12 or the FakeOnvifCamera builders, or are written out as text.
 */
#include "onvif/SoapFault.h"

#include "support/FakeOnvifCamera.h"
#include "support/TestRegistry.h"

#include <QtTest>

using ostrel::test::FakeOnvifCamera;

namespace {

// Builds a SOAP 1.2 fault whose subcodes nest as deep as the list is long. Each value after the
// first opens a Subcode inside the previous one, and close collects the matching end tags: three
// values give two open Subcodes and two closings. The list must not be empty, because first()
// needs an element.
QByteArray fault12(const QList<QByteArray> &values, const QByteArray &reason, const QByteArray &detail = {})
{
    QByteArray code = "<env:Value>" + values.first() + "</env:Value>";
    QByteArray close;
    for (int i = 1; i < values.size(); ++i) {
        code += "<env:Subcode><env:Value>" + values.at(i) + "</env:Value>";
        close += "</env:Subcode>";
    }
    // Without a detail text the Detail element is left out altogether, which lets the rows check
    // that detail then holds the chain of codes.
    return FakeOnvifCamera::envelope("<env:Fault>\n  <env:Code>" + code + close + "</env:Code>\n  <env:Reason><env:Text>" + reason
                                     + "</env:Text></env:Reason>"
                                     + (detail.isEmpty() ? QByteArray() : "<env:Detail><env:Text>" + detail + "</env:Text></env:Detail>")
                                     + "\n</env:Fault>");
}

} // namespace

class TestSoapFault : public QObject
{
    Q_OBJECT
private slots:
    void reads_faults_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("isFault");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("detail");

        QTest::newRow("1.2 subcode wins") << QString(fault12({"env:Sender", "ter:ActionNotSupported"}, "Action not supported"))
                                          << true << "ter:ActionNotSupported" << "Action not supported"
                                          << "env:Sender -> ter:ActionNotSupported";
        // With an empty reason the text is made from the chosen code, so there is still something
        // to show.
        QTest::newRow("1.2 empty reason") << QString(fault12({"env:Sender", "ter:ActionNotSupported"}, ""))
                                          << true << "ter:ActionNotSupported" << "SOAP Fault: ter:ActionNotSupported"
                                          << "env:Sender -> ter:ActionNotSupported";
        // Neither subcode is one the parser singles out, so the code stays the outermost value,
        // while detail still lists all three.
        QTest::newRow("1.2 no chosen word keeps first") << QString(fault12({"env:Receiver", "ter:InvalidArgVal", "ter:NoProfile"}, "bad"))
                                                        << true << "env:Receiver" << "bad"
                                                        << "env:Receiver -> ter:InvalidArgVal -> ter:NoProfile";
        // Both subcodes are recognised here, and the deeper one is taken as the more specific.
        QTest::newRow("1.2 innermost wins") << QString(fault12({"env:Sender", "ter:NotAuthorized", "ter:Unauthorized"}, "no"))
                                            << true << "ter:Unauthorized" << "no"
                                            << "env:Sender -> ter:NotAuthorized -> ter:Unauthorized";
        // A detail text sent by the camera takes the place of the code chain.
        QTest::newRow("1.2 detail text kept") << QString(fault12({"env:Sender", "ter:InvalidArgVal"}, "r", "bad token"))
                                              << true << "env:Sender" << "r" << "bad token";
        QTest::newRow("1.1") << QString(FakeOnvifCamera::soap11Fault("SOAP-ENV:Client", "Invalid args"))
                             << true << "SOAP-ENV:Client" << "Invalid args" << "refused by the fake camera";
        // Text that is not a SOAP fault is searched for known words. The code is then a fixed name
        // without a prefix, the reason a fixed sentence, and detail stays empty.
        QTest::newRow("html 401") << "<html><body>401 Unauthorized</body></html>" << true << "NotAuthorized"
                                  << "Authentication failed or insufficient permissions" << "";
        QTest::newRow("html first row wins") << "<html>ActionNotSupported InvalidArgs</html>" << true << "ActionNotSupported"
                                             << "Requested operation is not supported by the device" << "";
        QTest::newRow("ok") << "OK" << false << "" << "" << "";
        QTest::newRow("no marker") << "NoSuchService" << false << "" << "" << "";
        // Fault is only the start of a longer element name here, so it must not count as a marker.
        QTest::newRow("marker in another name") << "<tt:FaultTolerance>1</tt:FaultTolerance>" << false << "" << "" << "";
        const QByteArray presets = FakeOnvifCamera::envelope(
            "<tptz:GetPresetsResponse><tptz:Preset token=\"1\"><tt:Name>Unauthorized</tt:Name></tptz:Preset></tptz:GetPresetsResponse>");
        // A complete answer is not searched for words, so a preset that happens to be named
        // Unauthorized is no fault.
        QTest::newRow("answer with a fault word as data") << QString(presets) << false << "" << "" << "";
        // The same answer cut before the preset closes is no longer well-formed, so the word
        // search runs and the preset's name now makes it a fault.
        QTest::newRow("cut off answer with a fault word")
            << QString(presets.left(presets.indexOf("</tptz:Preset>"))) << true << "NotAuthorized" << "Authentication failed or insufficient permissions" << "";
        const QByteArray full = FakeOnvifCamera::soap12Fault("ter:NotAuthorized", "Sender not authorized");
        // The code values stand before the cut and are still read. The reason is lost, so it is
        // built from the code as for an empty one.
        QTest::newRow("cut off xml") << QString(full.left(full.indexOf("</env:Subcode>")))
                                     << true << "ter:NotAuthorized" << "SOAP Fault: ter:NotAuthorized" << "env:Sender -> ter:NotAuthorized";
        // The env and ter prefixes are not bound to a namespace, so the fault cannot be read as
        // XML. The code therefore comes back as NotAuthorized, without "ter:".
        QTest::newRow("undeclared prefixes fall to the keyword scan")
            << "<env:Fault><env:Code><env:Value>ter:NotAuthorized</env:Value></env:Code></env:Fault>" << true << "NotAuthorized"
            << "Authentication failed or insufficient permissions" << "";
    }
    void reads_faults()
    {
        QFETCH(QString, reply);
        QFETCH(bool, isFault);
        QFETCH(QString, code);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        const SoapFault f = parseSoapFault(reply);
        QCOMPARE(f.is_fault, isFault);
        QCOMPARE(f.code, code);
        QCOMPARE(f.reason, reason);
        QCOMPARE(f.detail, detail);
    }

    void mentions_searches_code_reason_and_detail()
    {
        // Only detail is filled, so the match has to come from there, and it must ignore case:
        // "digest" is found in "PasswordDigest".
        SoapFault f;
        f.detail = "Invalid PasswordDigest";
        QVERIFY(f.mentions("digest"));
        QVERIFY(!f.mentions("nonce"));
    }
};

OSTREL_TEST(TestSoapFault)
#include "tst_soap_fault.moc"
