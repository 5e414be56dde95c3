/*
 * Feeds hand-written replies straight into the driver's parsers for focus move options and video
 * source tokens, with no camera behind it. A row pairs a reply with the state the driver must hold
 * afterwards and, where the reply is odd or unusable, the log text it must leave. Apart from one
 * web page, the replies are wrapped by the fake camera's envelope(). A fresh driver per row keeps
 * one reply's result out of the next. The last test asks for a source token when no reply has been
 * parsed at all.
 */
#include "onvif/Onvif.h"

#include "support/FakeOnvifCamera.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QtTest>

using namespace ostrel::test;

namespace {

// A driver whose camera is not there: the readers under test need no reply.
std::unique_ptr<Onvif> offline_driver()
{
    return std::make_unique<Onvif>("http", "127.0.0.1", QString::number(TestHttpServer::unusedPort()), "admin", "pw",
                                   "1", "1", "1", true, false);
}

// The x prefix is bound to ns on the Relative element itself, so the same tags can be presented in
// the ONVIF schema namespace or in a foreign one.
QString move_options(const QByteArray &ns, const QByteArray &relative)
{
    return QString::fromUtf8(FakeOnvifCamera::envelope("<timg:GetMoveOptionsResponse><timg:MoveOptions><x:Relative xmlns:x=\"" + ns + "\">"
                                                       + relative + "</x:Relative></timg:MoveOptions></timg:GetMoveOptionsResponse>"));
}

} // namespace

class TestImagingSource : public QObject
{
    Q_OBJECT
private slots:
    void focus_move_options_data()
    {
        const QByteArray schema = "http://www.onvif.org/ver10/schema";
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("logged");
        QTest::newRow("distance range, speed ignored")
            << move_options(schema, "<x:Distance><x:Min>0</x:Min><x:Max>1</x:Max></x:Distance><x:Speed><x:Min>0.1</x:Min><x:Max>0.5</x:Max></x:Speed>")
            << true << "";
        // The Distance tags are those the first row accepts, so only the namespace can cause the
        // refusal.
        QTest::newRow("other namespace") << move_options("http://vendor/ns", "<x:Distance><x:Min>0</x:Min><x:Max>1</x:Max></x:Distance>")
                                         << false << "[WARN] ONVIF :: GetMoveOptions: Relative/Distance Min/Max not found";
        QTest::newRow("max only") << move_options(schema, "<x:Distance><x:Max>1</x:Max></x:Distance>") << false
                                  << "[WARN] ONVIF :: GetMoveOptions: Relative/Distance Min/Max not found";
        QTest::newRow("min not a number") << move_options(schema, "<x:Distance><x:Min>abc</x:Min><x:Max>1</x:Max></x:Distance>") << false
                                          << "Min/Max not found";
        // The unclosed br makes this malformed XML, so the reader fails at the end tag of body.
        // Only the start of the message is expected, since the reader's own error text follows it.
        QTest::newRow("html") << "<html><body>404<br></body></html>" << false << "[WARN] ONVIF :: parseFocusMoveOptions XML error: ";
    }
    void focus_move_options()
    {
        QFETCH(QString, reply);
        QFETCH(bool, known);
        QFETCH(QString, logged);
        LogCapture logs;
        auto driver = offline_driver();
        driver->parseFocusMoveOptions(reply);
        QCOMPARE(driver->focus_range_known(), known);
        if (known) {
            QCOMPARE(driver->get_focus_step_min(), 0.0f);
            QCOMPARE(driver->get_focus_step_max(), 1.0f);
        } else {
            QVERIFY(logs.contains(logged));
        }
    }

    void video_source_tokens_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("logged");
        const auto sources = [](const QByteArray &inner) {
            return QString::fromUtf8(FakeOnvifCamera::envelope("<trt:GetVideoSourcesResponse>" + inner + "</trt:GetVideoSourcesResponse>"));
        };
        QTest::newRow("two sources") << sources("<trt:VideoSources token=\"V1\"/><trt:VideoSources token=\"V2\"/>") << "V1"
                                     << "[WARN] ONVIF :: multiple VideoSource tokens found, using first one: V1";
        // A token made of two spaces counts as no token at all.
        QTest::newRow("blank token") << sources("<trt:VideoSources token=\"  \"/>") << ""
                                     << "[WARN] ONVIF :: GetVideoSources returned no VideoSource token";
        // The cut falls 8 characters into the Framerate tag, so the reply ends in tt:Fram with the
        // tag still open. The VideoSources start tag with V1 is complete by then, and the empty
        // token expected shows that a value read before the error is not kept.
        const QString full = sources("<trt:VideoSources token=\"V1\"><tt:Framerate>25</tt:Framerate></trt:VideoSources>");
        QTest::newRow("cut off") << full.left(full.indexOf("<tt:Framerate>") + 8) << ""
                                 << "[WARN] ONVIF :: parseAndStoreVideoSourceToken XML error: ";
    }
    void video_source_tokens()
    {
        QFETCH(QString, reply);
        QFETCH(QString, token);
        QFETCH(QString, logged);
        LogCapture logs;
        auto driver = offline_driver();
        driver->parseAndStoreVideoSourceToken(reply);
        QCOMPARE(driver->get_video_source_token(), token);
        QVERIFY(logs.contains(logged));
    }

    void without_any_source_imaging_is_refused()
    {
        LogCapture logs;
        auto driver = offline_driver();
        // No reply was parsed, so there is no token to fall back on: the result is empty and the
        // refusal is logged as an error.
        QVERIFY(driver->defaultVideoSourceToken().isEmpty());
        QVERIFY(logs.contains("[ERROR] ONVIF :: defaultVideoSourceToken: no valid VideoSourceToken available for imaging"));
    }
};

OSTREL_TEST(TestImagingSource)
#include "tst_imaging_source.moc"
