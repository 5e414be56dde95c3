/*
 * Feeds hand-written ONVIF replies to DomParser and checks what it extracts. Profiles, spaces,
 * presets and status are read back through the Onvif_ptz record the parser returns, source and
 * encoder tokens through maps on the parser itself, and clock, service and text queries as plain
 * return values. Many replies are deliberately incomplete, repeated or not SOAP at all, which pins
 * down the fallbacks as well as the normal path. Calls on one parser build on each other: presets
 * add to the current record, while getProfiles starts it afresh.
 */
#include "onvif/DomParser.h"
#include "onvif/Onvif_preset_token.h"
#include "onvif/Onvif_ptz.h"

#include "support/FakeOnvifCamera.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QtTest>

using ostrel::test::FakeOnvifCamera;

namespace {

QString env(const QByteArray &body)
{
    return QString::fromUtf8(FakeOnvifCamera::envelope(body));
}

// P1 appears twice with different sources, and only its first entry has an encoder. The node is
// named once by a NodeToken child and once only by the configuration's token attribute, and the
// last profile carries its token in a child element instead of an attribute.
const char *const kMedia1Profiles =
    "<trt:GetProfilesResponse>"
    "<trt:Profiles token=\"P1\"><tt:VideoSourceConfiguration token=\"c\"><tt:SourceToken>VS1</tt:SourceToken></tt:VideoSourceConfiguration>"
    "<tt:VideoEncoderConfiguration token=\"E1\"/><tt:PTZConfiguration token=\"cfg\"><tt:NodeToken>N1</tt:NodeToken></tt:PTZConfiguration></trt:Profiles>"
    "<trt:Profiles token=\"P1\"><tt:VideoSourceConfiguration><tt:SourceToken>VS2</tt:SourceToken></tt:VideoSourceConfiguration>"
    "<tt:PTZConfiguration token=\"N2\"/></trt:Profiles>"
    "<trt:Profiles><tt:ProfileToken>P3</tt:ProfileToken></trt:Profiles>"
    "</trt:GetProfilesResponse>";

// The source's token attribute and its SourceToken child differ on purpose, so the result shows
// which of them was read.
const char *const kMedia2Profiles =
    "<tr2:GetProfilesResponse><tr2:Profiles token=\"M2\"><tr2:Configurations>"
    "<tr2:VideoSource token=\"VSRC\"><tt:SourceToken>ignored</tt:SourceToken></tr2:VideoSource>"
    "<tr2:VideoEncoder token=\"enc\"/><tr2:PTZ token=\"p\"><tt:NodeToken>N</tt:NodeToken></tr2:PTZ>"
    "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>";

} // namespace

class TestDomParser : public QObject
{
    Q_OBJECT
private slots:
    void media1_profiles_fill_tokens_and_maps()
    {
        ostrel::test::LogCapture logs;
        DomParser parser;
        Onvif_ptz *r = parser.getProfiles(env(kMedia1Profiles));
        // The repeated P1 is listed once, in the place where it first appeared.
        QCOMPARE(r->get_profile_tokens(), (QStringList{"P1", "P3"}));
        // N1 comes from the NodeToken child, which takes precedence over the attribute \"cfg\".
        // The second profile has no such child, so its attribute N2 is used.
        QCOMPARE(r->get_node_tokens(), (QStringList{"N1", "N2"}));
        QCOMPARE(parser.sourceTokens().value("P1"), QString("VS2")); // the repeated profile's values win
        // The second P1 has no encoder, and that absence does not erase the value stored by the
        // first.
        QCOMPARE(parser.encoderTokens().value("P1"), QString("E1"));
        QVERIFY(logs.contains("[DEBUG] DomParser::getProfiles :: profiles count = 2"));
        QVERIFY(logs.contains("[DEBUG] DomParser::getProfiles :: node count = 2"));
        // P3 brings no source, so P1 is the sole entry in the map.
        QVERIFY(logs.contains("[DEBUG] DomParser::getProfiles :: source-token map count = 1"));
    }

    void media2_profiles_take_the_video_source_token_attribute()
    {
        DomParser parser;
        Onvif_ptz *r = parser.getProfiles(env(kMedia2Profiles));
        QCOMPARE(r->get_profile_tokens(), QStringList{"M2"});
        // For this reply form neither the PTZ node nor the encoder is recorded, although both are
        // present in the reply.
        QVERIFY(r->get_node_tokens().isEmpty());
        QCOMPARE(parser.sourceTokens().value("M2"), QString("VSRC"));
        QVERIFY(parser.encoderTokens().isEmpty());
    }

    void profiles_renew_the_record()
    {
        ostrel::test::LogCapture logs;
        DomParser parser;
        Onvif_ptz *r = parser.getProfiles(env(kMedia1Profiles));
        // A range unlike the default is stored first. Reading 1.0 after the next getProfiles then
        // proves that the record was renewed even though the reply could not be used.
        r->set_continuous_pan_range("-3;3");
        // The first, good reply logged its counts, so the log must be emptied before checking that
        // the broken one logs none.
        logs.clear();
        r = parser.getProfiles("<html>broken</html>");
        QVERIFY(r->get_profile_tokens().isEmpty());
        QCOMPARE(r->get_continuous_pan_range().second, 1.0f);
        QVERIFY(!logs.contains("getProfiles :: profiles count"));
    }

    void spaces_set_ranges_and_kinds()
    {
        DomParser parser;
        parser.getProfiles(env(kMedia1Profiles));
        Onvif_ptz *r = parser.getSupportedPTZSpaces(env(
            "<tt:SupportedPTZSpaces>"
            "<tt:ContinuousPanTiltVelocitySpace><tt:URI>http://x/PanTiltSpaces/VelocitySpaceDegrees</tt:URI>"
            "<tt:XRange><tt:Min>-90</tt:Min><tt:Max>90</tt:Max></tt:XRange></tt:ContinuousPanTiltVelocitySpace>"
            "<tt:ContinuousPanTiltVelocitySpace><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:ContinuousPanTiltVelocitySpace>"
            "<tt:ContinuousZoomVelocitySpace><tt:XRange><tt:Max>0.5</tt:Max></tt:XRange></tt:ContinuousZoomVelocitySpace>"
            "<tt:RelativePanTiltTranslationSpace><tt:URI>http://x/TranslationGenericSpace</tt:URI>"
            "<tt:XRange><tt:Min>-2</tt:Min><tt:Max>2</tt:Max></tt:XRange><tt:YRange><tt:Min>-4</tt:Min><tt:Max>4</tt:Max></tt:YRange>"
            "</tt:RelativePanTiltTranslationSpace></tt:SupportedPTZSpaces>"));
        // The first continuous pan/tilt space is not generic: ignored, even with a generic one after it.
        QCOMPARE(r->get_continuous_pan_range(), Onvif_ptz::Range(-1.0f, 1.0f));
        // The zoom space gives no Min, and a missing bound reads as 0, not as the default -1.
        QCOMPARE(r->get_continuous_zoom_range(), Onvif_ptz::Range(0.0f, 0.5f));
        // Continuous movement counts as supported even though the pan/tilt range was left at its
        // default.
        QVERIFY(r->get_supports_continuous());
        QVERIFY(r->get_supports_relative());
        QVERIFY(!r->get_supports_absolute());
        // The X range of a pan/tilt space describes pan and the Y range tilt; different limits, 2
        // and 4, would expose a swap.
        QCOMPARE(r->get_relative_tilt_range(), Onvif_ptz::Range(-4.0f, 4.0f));
    }

    // A text needs a semicolon to be applied: \"2\" leaves the default of -1 to 1 untouched. Once
    // split, an empty or unreadable part becomes 0, and parts after the second are ignored.
    void range_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("both") << "-0.5;0.5" << -0.5f << 0.5f;
        QTest::newRow("max only") << ";1" << 0.0f << 1.0f;
        QTest::newRow("no semicolon") << "2" << -1.0f << 1.0f;
        QTest::newRow("not numbers") << "a;b" << 0.0f << 0.0f;
        QTest::newRow("three parts") << "1;2;3" << 1.0f << 2.0f;
    }
    void range_texts()
    {
        QFETCH(QString, text);
        QFETCH(float, min);
        QFETCH(float, max);
        Onvif_ptz r;
        r.set_absolute_zoom_range(text);
        QCOMPARE(r.get_absolute_zoom_range(), Onvif_ptz::Range(min, max));
    }

    // Of four presets only Home remains. \"Preset 1\" and \"preset2\" count as generic names
    // whatever their case or spacing, and the last one is dropped for its empty token.
    void presets_accumulate_without_generic_names()
    {
        DomParser parser;
        parser.getProfiles(env(kMedia1Profiles));
        const QString reply = env("<tptz:GetPresetsResponse><tptz:Preset token=\"1\"><tt:Name>Preset 1</tt:Name></tptz:Preset>"
                                  "<tptz:Preset token=\"2\"><tt:Name>preset2</tt:Name></tptz:Preset>"
                                  "<tptz:Preset token=\"3\"><tt:Name>Home</tt:Name></tptz:Preset>"
                                  "<tptz:Preset token=\"\"><tt:Name>Nameless</tt:Name></tptz:Preset></tptz:GetPresetsResponse>");
        Onvif_ptz *r = parser.getPresets(reply);
        // Parsing the same reply again must not add a second Home, because presets collect in the
        // record across calls.
        r = parser.getPresets(reply);
        QCOMPARE(r->get_presets().size(), 1);
        QCOMPARE(r->get_presets().first()->get_token(), QString("3"));
        QCOMPARE(r->get_presets().first()->get_name(), QString("Home"));
    }

    void status_position()
    {
        DomParser parser;
        // No getProfiles call comes first here, so a status reply alone must also yield a usable
        // record.
        Onvif_ptz *r = parser.getPTZStatus(env("<tptz:PTZStatus><tt:Position><tt:PanTilt x=\"0.25\" y=\"abc\"/><tt:Zoom x=\"0.75\"/>"
                                               "</tt:Position></tptz:PTZStatus>"));
        QCOMPARE(r->get_pan_position(), 0.25f);
        // An attribute that is not a number reads as 0 and does not spoil the pan and zoom values
        // beside it.
        QCOMPARE(r->get_tilt_position(), 0.0f);
        QCOMPARE(r->get_zoom_position(), 0.75f);
    }

    // Single digits are padded, so 7, 5 and 0 become 07:05:00, and the date is put first although
    // the reply gives the time first. If one element is missing the whole result is empty, with no
    // partial time.
    void camera_clock_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        const QString full = "<tt:UTCDateTime><tt:Time><tt:Hour>7</tt:Hour><tt:Minute>5</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
                             "<tt:Date><tt:Year>2024</tt:Year><tt:Month>3</tt:Month><tt:Day>9</tt:Day></tt:Date></tt:UTCDateTime>";
        QTest::newRow("padded") << env(full.toUtf8()) << "2024-03-09T07:05:00Z";
        QString missing = full;
        missing.remove("<tt:Second>0</tt:Second>");
        QTest::newRow("missing second") << env(missing.toUtf8()) << "";
        QTest::newRow("html") << "<html>nope</html>" << "";
    }
    void camera_clock()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        DomParser parser;
        QCOMPARE(parser.getUTCDateTime(reply), expected);
    }

    void services_and_capabilities()
    {
        DomParser parser;
        auto services = parser.getServices(env(
            "<tds:GetServicesResponse><tds:Service><tds:Namespace>ns-a</tds:Namespace><tds:XAddr>http://a/1</tds:XAddr></tds:Service>"
            "<tds:Service><tds:Namespace>ns-a</tds:Namespace><tds:XAddr>http://a/2</tds:XAddr></tds:Service>"
            "<tds:Service><tds:Namespace>ns-b</tds:Namespace></tds:Service></tds:GetServicesResponse>"));
        // Two entries share ns-a and the later address wins, while ns-b has no address and is left
        // out, so one service remains.
        QCOMPARE(services.size(), 1);
        QCOMPARE(services.value("ns-a"), QString("http://a/2"));

        services = parser.getCapabilities(env(
            "<tds:Capabilities><tt:Imaging><tt:XAddr>http://cam/img</tt:XAddr></tt:Imaging>"
            "<tt:PTZ><tt:XADDR>http://cam/ptz</tt:XADDR></tt:PTZ></tds:Capabilities>"));
        // The single imaging address is stored under both imaging namespaces, which accounts for
        // both entries. The PTZ address adds none, because its element is spelled XADDR and names
        // are matched with case.
        QCOMPARE(services.size(), 2);
        QCOMPARE(services.value("http://www.onvif.org/ver20/imaging/wsdl"), QString("http://cam/img"));
        QCOMPARE(services.value("http://www.onvif.org/ver10/imaging/wsdl"), QString("http://cam/img"));
        QVERIFY(parser.getServices("<!DOCTYPE html><html>error</html>").isEmpty());
    }

    void fault_and_element_texts()
    {
        DomParser parser;
        // The fault's readable reason is returned, not its code.
        QCOMPARE(parser.getFaultText(QString::fromUtf8(FakeOnvifCamera::soap12Fault("ter:X", "Refused"))), QString("Refused"));
        // The element is looked up by its qualified name, prefix included.
        QCOMPARE(parser.getElementText(QString::fromUtf8(FakeOnvifCamera::envelope("<tptz:PresetToken>7</tptz:PresetToken>")),
                                       "tptz:PresetToken"),
                 QString("7"));
    }
};

OSTREL_TEST(TestDomParser)
#include "tst_dom_parser.moc"
