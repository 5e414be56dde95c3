/*
 * Checks how the Onvif driver turns the service addresses a camera advertises into the ones it
 * will call, and which PTZ and media services it then reports. One table-driven test feeds single
 * addresses to normalizeServiceUrl. The others read the getters, once after loadProbeCache has
 * filled the services map and once on a driver that has just been constructed.
 */
#include "onvif/Onvif.h"

#include "support/FakeOnvifCamera.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QJsonObject>
#include <QtTest>

using ostrel::test::TestHttpServer;

namespace {

const QString kPtz20 = "http://www.onvif.org/ver20/ptz/wsdl";
const QString kPtz10 = "http://www.onvif.org/ver10/ptz/wsdl";
const QString kMedia1 = "http://www.onvif.org/ver10/media/wsdl";
const QString kMedia2 = "http://www.onvif.org/ver20/media/wsdl";

// The target block carries the same proto, ip and port as the driver that loads the cache, and the
// services map goes under data, onvif. An empty flavor leaves media_flavor out of the defaults, so
// the driver has to work the flavour out from the services.
QJsonObject cache_for(const QString &proto, const QString &ip, const QString &port, const QJsonObject &services,
                      const QString &flavor = "")
{
    QJsonObject defaults{{"profile_token", "prof1"}};
    if (!flavor.isEmpty())
        defaults.insert("media_flavor", flavor);
    return QJsonObject{
        {"cache_format", 1},
        {"driver", "onvif"},
        {"target", QJsonObject{{"proto", proto}, {"ip", ip}, {"port", port}, {"user", "admin"}}},
        {"data", QJsonObject{{"onvif", QJsonObject{{"services_dictionnary", services}, {"defaults", defaults}}}}},
    };
}

} // namespace

class TestServiceAddresses : public QObject
{
    Q_OBJECT
private slots:
    void advertised_addresses_move_onto_the_configured_device_data()
    {
        // The first column is the input, the next three go to the driver's constructor, and the
        // last is the result. Each row must stream its values in this order.
        QTest::addColumn<QString>("advertised");
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("internal address") << "http://127.0.0.2/onvif/ptz_service" << "http" << "127.0.0.7" << "8080"
                                          << "http://127.0.0.7:8080/onvif/ptz_service";
        QTest::newRow("same device") << "http://127.0.0.7:80/onvif/media" << "http" << "127.0.0.7" << "80"
                                     << "http://127.0.0.7:80/onvif/media";
        // A missing port counts as the scheme's default, so this address already matches port 80
        // and comes back without an added ":80".
        QTest::newRow("no port is 80") << "http://127.0.0.7/onvif/media" << "http" << "127.0.0.7" << "80"
                                       << "http://127.0.0.7/onvif/media";
        QTest::newRow("no port is 443") << "https://127.0.0.7/onvif/media" << "https" << "127.0.0.7" << "443"
                                        << "https://127.0.0.7/onvif/media";
        // Host and port match here, so the scheme alone forces the rewrite, and the explicit port
        // 80 stays even under https.
        QTest::newRow("scheme differs") << "http://127.0.0.7:80/onvif/media" << "https" << "127.0.0.7" << "80"
                                        << "https://127.0.0.7:80/onvif/media";
        QTest::newRow("query and fragment kept") << "http://127.0.0.3:9/onvif/x?a=1#x" << "http" << "127.0.0.7" << "80"
                                                 << "http://127.0.0.7:80/onvif/x?a=1#x";
        // The u:p@ part must not survive the move, and port 9 gives way to the configured 81.
        QTest::newRow("user info dropped") << "http://u:p@127.0.0.3:9/onvif/x" << "http" << "127.0.0.7" << "81"
                                           << "http://127.0.0.7:81/onvif/x";
        // An address without a scheme is placed under /onvif/ on the device, whether or not it
        // starts with a slash or already has that folder.
        QTest::newRow("relative") << "ptz_service" << "http" << "127.0.0.7" << "81" << "http://127.0.0.7:81/onvif/ptz_service";
        QTest::newRow("relative slash") << "/ptz_service" << "http" << "127.0.0.7" << "81" << "http://127.0.0.7:81/onvif/ptz_service";
        QTest::newRow("relative onvif") << "onvif/ptz_service" << "http" << "127.0.0.7" << "81" << "http://127.0.0.7:81/onvif/ptz_service";
        // The folder is recognised in any case and written back in lower case, so the result does
        // not become /onvif/ONVIF/ptz_service.
        QTest::newRow("relative ONVIF") << "/ONVIF/ptz_service" << "http" << "127.0.0.7" << "81" << "http://127.0.0.7:81/onvif/ptz_service";
        // One leading onvif folder is taken off before /onvif/ is put in front, so the second
        // survives. Removing both would give /onvif/x.
        QTest::newRow("one onvif removed") << "/onvif/onvif/x" << "http" << "127.0.0.7" << "81" << "http://127.0.0.7:81/onvif/onvif/x";
        QTest::newRow("upper-case scheme is absolute") << "HTTP://127.0.0.7:81/onvif/x" << "http" << "127.0.0.7" << "81"
                                                       << "http://127.0.0.7:81/onvif/x";
        // Blank input gives an empty address, not the bare /onvif/ folder of the device.
        QTest::newRow("blank") << "   " << "http" << "127.0.0.7" << "81" << "";
    }
    void advertised_addresses_move_onto_the_configured_device()
    {
        QFETCH(QString, advertised);
        QFETCH(QString, proto);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, expected);
        Onvif driver(proto, ip, port, "admin", "pw", "1", "1", "1", true, false);
        QCOMPARE(driver.normalizeServiceUrl(advertised), expected);
    }

    void service_lookups_and_media_flavours()
    {
        const QString port = QString::number(TestHttpServer::unusedPort());
        Onvif driver("http", "127.0.0.1", port, "admin", "pw", "1", "1", "1", true, false);
        QString error;
        QVERIFY(driver.loadProbeCache(cache_for("http", "127.0.0.1", port,
                                                {{kPtz20, ""}, {kPtz10, "http://127.0.0.2:9/onvif/ptz10"}, {kMedia1, "/onvif/media"}, {kMedia2, "x"}}),
                                      error));
        QCOMPARE(driver.ptzServiceUrl(), QString("http://127.0.0.1:%1/onvif/ptz10").arg(port));
        QCOMPARE(driver.supportedMediaFlavor(), 2);
        QCOMPARE(driver.get_media_flavor(), 2);
        QCOMPARE(driver.mediaFlavorName(), QString("Media2"));
        // The map has no imaging entry, so this address comes from a default path on the device.
        QCOMPARE(driver.imagingServiceUrl(), QString("http://127.0.0.1:%1/onvif/imaging_service").arg(port));
        QVERIFY(driver.shouldFallbackToMedia1(QString::fromUtf8(ostrel::test::FakeOnvifCamera::soap12Fault("ter:NoProfile", "no"))));
        QVERIFY(!driver.shouldFallbackToMedia1("<ok/>"));
        // The key is matched without regard to case, and the media address then follows the ver10
        // entry.
        driver.setMediaFlavorFromKey("MEDIA1");
        QCOMPARE(driver.get_media_flavor(), 1);
        QCOMPARE(driver.mediaServiceUrl(), QString("http://127.0.0.1:%1/onvif/media").arg(port));
        // An unknown key does not leave Media1 in place: the flavour becomes unknown and there is
        // no media address, while PTZ is unaffected.
        driver.setMediaFlavorFromKey("media3");
        QCOMPARE(driver.mediaFlavorKey(), QString("unknown"));
        QVERIFY(driver.mediaServiceUrl().isEmpty());
        QVERIFY(driver.has_ptz_service());
        QCOMPARE(driver.get_supported_commands(), QString("clic, joystick"));
    }

    void no_ptz_service_means_no_ptz()
    {
        // No cache is loaded, so the driver knows no services and must report no PTZ, presets or
        // focus.
        Onvif driver("http", "127.0.0.1", QString::number(TestHttpServer::unusedPort()), "admin", "pw", "1", "1", "1", true, false);
        QCOMPARE(driver.get_supported_commands(), QString("no-ptz"));
        QVERIFY(driver.ptzServiceUrl().isEmpty());
        QVERIFY(!driver.supportsPresets());
        QVERIFY(!driver.supportsFocus());
    }
};

OSTREL_TEST(TestServiceAddresses)
#include "tst_service_addresses.moc"
