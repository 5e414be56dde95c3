/*
 * Feeds JSON text to JSONparser and checks what comes out. For video_overlay_load messages, small
 * helpers wrap a row's members into a full message, build a VideoPlugin from it and read one
 * getter back as text, so a table row needs just input, getter name and expected text. The other
 * tests hand whole messages or replies to the parser's readers, and several capture the log to
 * check both what is written and what is kept out. Bad input is expected to give a default or an
 * empty result, not a failure.
 */
#include "support/LogCapture.h"

#include "app/JSONparser.h"
#include "bridge/VideoPlugin.h"
#include "support/TestRegistry.h"

#include <QImage>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// JSON members written with single quotes, to keep the tables readable.
QByteArray q(const char *members)
{
    // Each single quote is replaced, so a value holding an apostrophe cannot be written this way;
    // such a row needs a raw string instead.
    return QByteArray(members).replace('\'', '"');
}

QJsonObject object_of(const QByteArray &json)
{
    // Text that does not parse, or whose top level is not an object, gives an empty object here,
    // so a typo in a test message shows up as missing keys and not as a parse error.
    return QJsonDocument::fromJson(json).object();
}

QJsonObject load_message(const QByteArray &members)
{
    // The type always comes first and the members are appended after a comma. With
    // q("'codec':264") the text becomes {"mesg_type":"video_overlay_load","codec":264}; with no
    // members the comma is left out, since a trailing one would make the JSON invalid.
    QByteArray json = "{\"mesg_type\":\"video_overlay_load\"";
    if (!members.isEmpty())
        json += "," + members;
    json += "}";
    const QJsonObject o = object_of(json);
    // A valid message holds at least mesg_type, so an empty object means the row's members are
    // malformed. Without this stop, in builds where Q_ASSERT is active, such a row would be tested
    // as a message with no type.
    Q_ASSERT(!o.isEmpty());
    return o;
}

// The caller owns the plugin through the returned pointer. The pointer is null when the parser
// refuses the message, which is why the tests check it before reading a field.
std::unique_ptr<VideoPlugin> plugin_of(const QByteArray &members, const QString &session = QString())
{
    return std::unique_ptr<VideoPlugin>(JSONparser().create_video_plugin(load_message(members), session));
}

// One getter of the plugin as text, so that a table can name what it checks.
QString field(const VideoPlugin &p, const QString &name)
{
    // The table is rebuilt on each call because the lambdas capture p by reference and must not
    // outlive it. Numbers pass through QString::number, so a bool reads as "0" or "1", and a
    // double drops trailing zeros: 1.0 gives "1" and 0.5 gives "0.5". Expected values have to be
    // written in that form.
    const QHash<QString, std::function<QString()>> getters{
        {"codec", [&] { return p.codec(); }},
        {"ip", [&] { return p.ip(); }},
        {"proto", [&] { return p.proto(); }},
        {"url", [&] { return p.url(); }},
        {"video_id", [&] { return QString::number(p.video_id()); }},
        {"video_port", [&] { return QString::number(p.video_port()); }},
        {"height", [&] { return QString::number(p.height()); }},
        {"width", [&] { return QString::number(p.width()); }},
        {"left", [&] { return QString::number(p.left()); }},
        {"top", [&] { return QString::number(p.top()); }},
        {"videobuffer", [&] { return QString::number(p.videobuffer()); }},
        {"quality", [&] { return QString::number(p.video_quality()); }},
        {"fullscreen", [&] { return QString::number(p.fullscreen_enable()); }},
        {"loop", [&] { return QString::number(p.videoloop()); }},
        {"zoom", [&] { return QString::number(p.zoom()); }},
        {"timestamp", [&] { return QString::number(p.send_timestamp()); }},
        {"dewarp", [&] { return QString::number(p.dewarp360_enable()); }},
        {"aspect", [&] { return QString::number(p.aspect_ratio()); }},
        {"vector", [&] { return QString::number(p.ptz_adaptative_vector()); }},
        {"infos", [&] { return QString::number(p.videoinfos()); }},
        {"pantilt", [&] { return QString::number(p.ptz_pantilt_speed()); }},
        {"zoomspeed", [&] { return QString::number(p.ptz_zoom_speed()); }},
        {"onvif_proto", [&] { return p.onvif_proto(); }},
        {"onvif_port", [&] { return p.onvif_port(); }},
        {"onvif_ratio", [&] { return QString::number(p.onvif_speed_ratio()); }},
        {"onvif_zoomratio", [&] { return QString::number(p.onvif_zoom_speed_ratio()); }},
        {"direct_proto", [&] { return p.direct_ptz_proto(); }},
        {"direct_port", [&] { return p.direct_ptz_port(); }},
        {"direct_driver", [&] { return p.direct_ptz_driver(); }},
        {"direct_ratio", [&] { return QString::number(p.direct_ptz_speed_ratio()); }},
        {"direct_zoomratio", [&] { return QString::number(p.direct_ptz_zoom_speed_ratio()); }},
        {"channel", [&] { return p.channel(); }},
        {"best_url", [&] { return p.best_stream_url(); }},
        {"best_id", [&] { return QString::number(p.best_stream_id()); }},
        {"best_codec", [&] { return p.best_stream_codec(); }},
        {"token", [&] { return p.stream_token(); }},
        {"session", [&] { return p.session_id(); }},
    };
    // An unknown name would make value() return an empty std::function, and calling that throws
    // std::bad_function_call. The assertion names the mistake at its source when a row misspells a
    // getter.
    Q_ASSERT(getters.contains(name));
    return getters.value(name)();
}

} // namespace

class TestMessageReader : public QObject
{
    Q_OBJECT
private slots:
    // Pins the fallback values that hold when a key is absent. The conversion table below relies
    // on them: a refused value is recognised there by the same default, for example -1 for
    // video_id or 1024 for quality.
    void bare_load_message_gives_every_default()
    {
        // Declared before the plugin is built, so that lines logged during the build are captured
        // and the last check of this test has something to search.
        ostrel::test::LogCapture logged;
        auto p = plugin_of({}, QStringLiteral("sess-1"));
        QVERIFY(p);
        // The unique_ptr deletes the plugin, so it must have no QObject parent that would own it
        // as well.
        QCOMPARE(p->parent(), nullptr);
        // The port stays -1 here because no proto is given; a default port is derived from the
        // scheme and needs one. The session is the argument passed above, not a member of the
        // message.
        const QList<QPair<QString, QString>> expected{
            {"codec", ""}, {"ip", ""}, {"proto", ""}, {"url", ""}, {"video_id", "-1"}, {"video_port", "-1"},
            {"height", "-1"}, {"width", "-1"}, {"left", "-1"}, {"top", "-1"}, {"videobuffer", "-1"},
            {"quality", "1024"}, {"fullscreen", "1"}, {"loop", "0"}, {"zoom", "0"}, {"timestamp", "0"},
            {"dewarp", "0"}, {"aspect", "0"}, {"vector", "0"}, {"infos", "0"}, {"pantilt", "1"},
            {"zoomspeed", "0.5"}, {"onvif_proto", "http"}, {"onvif_port", "-1"}, {"onvif_ratio", "1"},
            {"onvif_zoomratio", "1"}, {"direct_proto", "http"}, {"direct_port", "-1"}, {"direct_driver", ""},
            {"direct_ratio", "1"}, {"direct_zoomratio", "1"}, {"channel", "-1"}, {"best_url", ""},
            {"best_id", "-1"}, {"token", ""}, {"session", "sess-1"}};
        // QVERIFY2 is used so that a failure names the getter and its actual value; comparing the
        // two texts alone would not tell which entry of the list broke.
        for (const auto &e : expected)
            QVERIFY2(field(*p, e.first) == e.second, qPrintable(e.first + " = " + field(*p, e.first)));
        QVERIFY(!logged.contains("best stream detected"));
    }

    // Each row sets one key, or a few keys that influence each other, and names the getter to
    // read. A row whose input must be refused expects the default, so it proves something only
    // while its input differs from that default.
    void each_key_reads_with_its_conversion_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("video_id string") << q("'video_id':'12'") << "video_id" << "12";
        // The whole string has to be a number: a leading 12 is not enough, and the id falls back
        // to -1.
        QTest::newRow("video_id string with letters") << q("'video_id':'12a'") << "video_id" << "-1";
        // Ids given as fractions are cut toward zero, not rounded or floored: 12.9 gives 12, and
        // -3.5 gives -3 where flooring would give -4.
        QTest::newRow("video_id fraction") << q("'video_id':12.9") << "video_id" << "12";
        QTest::newRow("video_id negative fraction") << q("'video_id':-3.5") << "video_id" << "-3";
        QTest::newRow("video_id bool") << q("'video_id':true") << "video_id" << "-1";
        // This value and the string 99999999999 below lie beyond the int range, whose upper end is
        // 2147483647. They must give -1 and not a wrapped or undefined result.
        QTest::newRow("video_id huge number") << q("'video_id':1e300") << "video_id" << "-1";
        QTest::newRow("video_id string overflow") << q("'video_id':'99999999999'") << "video_id" << "-1";
        // 4294967296 is 2 to the power 32, so a plain cut to 32 bits would turn it into 0, which
        // could then pass for a port that was not set.
        QTest::newRow("videoport huge") << q("'videoport':4294967296") << "video_port" << "-1";
        // Unlike an id, a port with a fraction is refused as a whole: 8080.5 gives -1, not 8080.
        QTest::newRow("videoport fraction") << q("'videoport':8080.5") << "video_port" << "-1";
        // A port of 0 counts as not set, just like a missing one, and the scheme then decides: 443
        // for https, 80 for http. A usable port such as 8443 is kept.
        QTest::newRow("videoport https default") << q("'proto':'https','videoport':0") << "video_port" << "443";
        QTest::newRow("videoport http default") << q("'proto':'http'") << "video_port" << "80";
        QTest::newRow("videoport kept") << q("'proto':'https','videoport':8443") << "video_port" << "8443";
        // Quality words are matched with their case, so "Medium" falls back to 1024 while "medium"
        // gives 4. A number is not taken as a quality either, even when it equals a value a word
        // maps to, such as 1 for "low".
        QTest::newRow("quality Medium") << q("'videoquality':'Medium'") << "quality" << "1024";
        QTest::newRow("quality medium") << q("'videoquality':'medium'") << "quality" << "4";
        QTest::newRow("quality low") << q("'videoquality':'low'") << "quality" << "1";
        QTest::newRow("quality number") << q("'videoquality':1") << "quality" << "1024";
        // The flag accepts a JSON true or the exact lower-case string "true". Other spellings and
        // the number 1 leave it at 0.
        QTest::newRow("infos TRUE string") << q("'videoinfos':'TRUE'") << "infos" << "0";
        QTest::newRow("infos true string") << q("'videoinfos':'true'") << "infos" << "1";
        QTest::newRow("infos true") << q("'videoinfos':true") << "infos" << "1";
        QTest::newRow("infos number") << q("'videoinfos':1") << "infos" << "0";
        // The first key decides as soon as it is present, even when its value has the wrong type;
        // the second key is read when the first is missing. That is why 'yes' in the first key
        // gives 0 although the second says true.
        QTest::newRow("dewarp first key wins") << q("'dewarp360_enable':false,'360dewarp_enable':true") << "dewarp" << "0";
        QTest::newRow("dewarp second key") << q("'360dewarp_enable':true") << "dewarp" << "1";
        QTest::newRow("dewarp first key mistyped") << q("'dewarp360_enable':'yes','360dewarp_enable':true") << "dewarp" << "0";
        QTest::newRow("fullscreen off") << q("'fullscreen_enable':false") << "fullscreen" << "0";
        // The string "false" is not a JSON bool, so it is ignored and the default of 1 stays: a
        // sender that quotes the value does not turn fullscreen off.
        QTest::newRow("fullscreen string") << q("'fullscreen_enable':'false'") << "fullscreen" << "1";
        // Ratios may come as numbers or as numeric strings. Words, null and objects fall back to
        // 1.
        QTest::newRow("onvif ratio string") << q("'onvif_ptz_speed_ratio':'0.25'") << "onvif_ratio" << "0.25";
        QTest::newRow("onvif ratio word") << q("'onvif_ptz_speed_ratio':'fast'") << "onvif_ratio" << "1";
        QTest::newRow("onvif ratio null") << q("'onvif_ptz_speed_ratio':null") << "onvif_ratio" << "1";
        QTest::newRow("onvif ratio nan string") << q("'onvif_ptz_speed_ratio':'nan'") << "onvif_ratio" << "1";
        QTest::newRow("onvif zoom ratio number") << q("'onvif_ptz_zoomspeed_ratio':0.75") << "onvif_zoomratio" << "0.75";
        QTest::newRow("onvif port fraction") << q("'onvif_port':80.5") << "onvif_port" << "-1";
        // The getter returns text, yet the message must carry a JSON number: the string "80" is
        // refused while 8080 is accepted and then turned into text.
        QTest::newRow("onvif port string") << q("'onvif_port':'80'") << "onvif_port" << "-1";
        QTest::newRow("onvif port") << q("'onvif_port':8080") << "onvif_port" << "8080";
        QTest::newRow("direct driver lower-cased") << q("'direct_ptz_driver':'Axis'") << "direct_driver" << "axis";
        QTest::newRow("direct ratio string") << q("'direct_ptz_speed_ratio':'2.5'") << "direct_ratio" << "2.5";
        QTest::newRow("direct zoom ratio object") << q("'direct_ptz_zoomspeed_ratio':{}") << "direct_zoomratio" << "1";
        QTest::newRow("direct port") << q("'direct_ptz_port':554") << "direct_port" << "554";
        QTest::newRow("channel") << q("'direct_ptz_channel':2") << "channel" << "2";
        QTest::newRow("speeds") << q("'ptz_pantilt_speed':0.3") << "pantilt" << "0.3";
        QTest::newRow("geometry") << q("'height':240.5") << "height" << "240.5";
        // Geometry takes JSON numbers, fractions included, but no numeric strings, in contrast to
        // video_id.
        QTest::newRow("geometry string") << q("'width':'320'") << "width" << "-1";
        QTest::newRow("videobuffer") << q("'videobuffer':500") << "videobuffer" << "500";
        QTest::newRow("codec number") << q("'codec':264") << "codec" << "";
        // The best stream id counts only together with a best stream url. Without the url, id 3 is
        // dropped and -1 remains; the next row adds the url and gets 3.
        QTest::newRow("best id without url") << q("'best_stream_id':3") << "best_id" << "-1";
        QTest::newRow("best stream") << q("'best_videostream_url':'https://127.0.0.2/hd','best_stream_id':3") << "best_id" << "3";
        QTest::newRow("no token key sets the token") << q("'x-auth-token':'abc','token':'abc'") << "token" << "";
    }
    void each_key_reads_with_its_conversion()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        auto p = plugin_of(members);
        QVERIFY(p);
        // The leading :: is needed because QFETCH declares a local QString named field, which
        // hides the helper function of the same name.
        QCOMPARE(::field(*p, field), expected);
    }

    void best_stream_is_logged_without_query_values()
    {
        ostrel::test::LogCapture logged;
        auto p = plugin_of(q("'best_videostream_url':'https://127.0.0.2/hd.php?PHPSESSID=s3cr3t','best_stream_codec':'h264','best_stream_resolution':'1920x1080','best_stream_id':4"));
        QCOMPARE(p->best_stream_resolution(), QStringLiteral("1920x1080"));
        // The logged url ends at hd.php: the query is cut off whole, so neither the session id nor
        // its key follows the path.
        QVERIFY(logged.contains("[INFO] JSONparser :: create_video_plugin :: best stream detected :: id=4 codec=h264 res=1920x1080 url=https://127.0.0.2/hd.php"));
        // Joining the lines searches the whole capture at once, so the value is also caught if
        // some other message prints the url in full.
        QVERIFY(!logged.lines().join(QLatin1Char('\n')).contains("s3cr3t"));
    }

    void other_messages_give_no_plugin()
    {
        ostrel::test::LogCapture logged;
        JSONparser parser;
        // A known type other than load is an ordinary case for this call and must stay silent. The
        // log is checked right away, before the next two calls write their errors into it.
        QCOMPARE(parser.create_video_plugin(object_of(R"({"mesg_type":"video_control"})"), {}), nullptr);
        QVERIFY(logged.lines().isEmpty());
        // A missing type and a type that is not a string are handled alike: no plugin and one
        // error line each, hence the count of 2 below.
        QCOMPARE(parser.create_video_plugin(object_of(R"({"video_id":3})"), {}), nullptr);
        QCOMPARE(parser.create_video_plugin(object_of(R"({"mesg_type":7})"), {}), nullptr);
        QCOMPARE(logged.count("[ERROR] JSONparser :: mesg_type :: data is empty"), 2);
    }

    // Each message goes through the three readers, and a reader that is not concerned must give
    // its own "nothing" value: -99 for the overlay id, -1 for the snapshot id and an empty
    // snapshot type. The two numbers differ, so callers cannot test both ids against the same one.
    void overlay_and_snapshot_readers_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("overlayId");
        QTest::addColumn<int>("snapshotId");
        QTest::addColumn<QString>("snapshotType");
        QTest::newRow("hide") << QByteArray(R"({"mesg_type":"video_overlay_hide","video_id":7})") << 7 << -1 << "";
        // These readers want a JSON number. The string "7" gives -99 here, whereas
        // create_video_plugin accepts a string as video_id.
        QTest::newRow("hide string id") << QByteArray(R"({"mesg_type":"video_overlay_hide","video_id":"7"})") << -99 << -1 << "";
        QTest::newRow("unload") << QByteArray(R"({"mesg_type":"video_overlay_unload","video_id":2})") << 2 << -1 << "";
        QTest::newRow("show without id") << QByteArray(R"({"mesg_type":"video_overlay_show"})") << -99 << -1 << "";
        // A load message does carry an id, but the overlay reader answers for hide, unload and
        // show and treats load as not its own.
        QTest::newRow("load") << QByteArray(R"({"mesg_type":"video_overlay_load","video_id":5})") << -99 << -1 << "";
        QTest::newRow("snapshot") << QByteArray(R"({"mesg_type":"video_overlay_snapshot","video_id":5,"snapshot_type":"upload"})") << -99 << 5 << "upload";
        // Without a type the other keys are not trusted, so the same id and snapshot type as in
        // the row above yield the empty results.
        QTest::newRow("no type") << QByteArray(R"({"video_id":5,"snapshot_type":"upload"})") << -99 << -1 << "";
    }
    void overlay_and_snapshot_readers()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, overlayId);
        QFETCH(int, snapshotId);
        QFETCH(QString, snapshotType);
        const QJsonObject m = object_of(message);
        JSONparser parser;
        QCOMPARE(parser.get_overlay_video_id(m), overlayId);
        QCOMPARE(parser.get_snapshot_video_id(m), snapshotId);
        QCOMPARE(parser.get_snapshot_type(m), snapshotType);
    }

    void message_type_is_logged_with_secrets_masked()
    {
        ostrel::test::LogCapture logged;
        // The secrets sit at the top level, in a nested object and in an object inside an array,
        // under keys of differing case, so masking has to walk the whole tree and ignore case.
        // Each value is unique, which lets a failure name the one that leaked.
        const QJsonObject m = object_of(R"({"mesg_type":"video_overlay_load","onvif_password":"pw1","direct_ptz_user":"admin","nested":{"x-auth-token":"tk2","client_secret":"sc3","Authorization":"au4","PHPSESSID":"ss5"},"list":[{"userPassword":"pw6"}]})");
        QCOMPARE(JSONparser().get_mesg_type(m), QStringLiteral("video_overlay_load"));
        const QString all = logged.lines().join(QLatin1Char('\n'));
        QVERIFY2(all.contains("[INFO] JSONparser :: mesg type data "), qPrintable(all));
        for (const char *secret : {"pw1", "tk2", "sc3", "au4", "ss5", "pw6"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        // The user name must stay readable: masking is bound to secret keys and does not blank the
        // message as a whole.
        QVERIFY(all.contains("admin"));
        // Masking has to work on a copy. If it changed the message itself, the plugin built from
        // it later would get the mask as its password.
        QCOMPARE(m.value("onvif_password").toString(), QStringLiteral("pw1"));
    }

    void parsing_never_fails_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty") << QString() << true;
        // An array or a scalar is valid JSON, but the parser returns an object, so both count as
        // empty, just like broken text.
        QTest::newRow("array") << QStringLiteral("[1,2]") << true;
        QTest::newRow("scalar") << QStringLiteral("42") << true;
        QTest::newRow("truncated") << QStringLiteral("{\"a\":") << true;
        QTest::newRow("garbage") << QStringLiteral("\x01\x02{{") << true;
        QTest::newRow("object") << QStringLiteral("{\"a\":\"b\"}") << false;
    }
    void parsing_never_fails()
    {
        QFETCH(QString, text);
        QFETCH(bool, empty);
        QJsonParseError error{};
        QCOMPARE(JSONparser().parse(text, &error).isEmpty(), empty);
        // The same text goes through the constructor as well. Reading a key from an empty object
        // gives an empty string, so callers need no check before get_value.
        JSONparser held(text, true);
        QCOMPARE(held.get_value("a"), empty ? QString() : QStringLiteral("b"));
    }

    // A reply is an error when ostrel_err holds text. An empty ostrel_err or a missing key is
    // none, and the accented letter checks that the text survives the way through the JSON.
    void reply_check_reads_the_server_error()
    {
        JSONparser failed(QStringLiteral(R"({"ostrel_err":"session expirée"})"));
        QVERIFY(failed.has_error());
        QCOMPARE(failed.get_server_error(), QStringLiteral("session expirée"));
        JSONparser fine(QStringLiteral(R"({"ostrel_err":"","kwreturncode":"0"})"));
        QVERIFY(!fine.has_error());
        // An empty object is no server error, although constructing the parser from it also asks
        // for a new login, which tst_relogin.cpp covers.
        JSONparser empty(QStringLiteral("{}"));
        QVERIFY(!empty.has_error());
    }

    void snapshot_json()
    {
        JSONparser parser;
        // A null image must give an empty but valid JSON object, so the receiver can still parse
        // the answer.
        QCOMPARE(parser.create_json_snapshot(QImage()), QStringLiteral("{}"));
        QImage image(8, 6, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so it is filled before being encoded.
        image.fill(Qt::red);
        const QJsonObject o = QJsonDocument::fromJson(parser.create_json_snapshot(image).toUtf8()).object();
        QCOMPARE(o.keys(), QStringList{"image_64"});
        // JPG is lossy, so the decoded image is compared by size and not by pixel.
        const QImage back = QImage::fromData(QByteArray::fromBase64(o.value("image_64").toString().toLatin1()), "JPG");
        QCOMPARE(back.size(), QSize(8, 6));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file; without it
// the meta-object code would be missing at link time.
OSTREL_TEST(TestMessageReader)
#include "tst_messages.moc"
