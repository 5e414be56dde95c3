/*
 * Tests the reading of an HTML package listing and the choice of one link from it, against a
 * loopback HTTPS server. The first case serves a folder page, expects its links as soon as the
 * Binary_Download is built, then changes the page and reads again. The second runs a table of
 * platform keys and packet types over a fixed list of links.
 */
#include "tests/update/LoopbackStore.h"

#include "support/LogCapture.h"
#include "support/TestRegistry.h"
#include "update/Binary_Download.h"

#include <QtTest>

using namespace ostrel::test;

// The older package listing: the HTML folder of one track and stage, and the
// pick of a link by platform key.
class TestBinaryDownload : public QObject
{
    Q_OBJECT
private slots:
    void listing_links_are_read_from_the_track_folder()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        // The client is given only the base address: it has to build this same path by itself,
        // hash prefix included, or it finds no page.
        const QString folder = store.listingPath() + "3.4/STABLE/";
        store.server.on("GET", folder, HttpReply::html("<html><body><table>"
            "<tr><td>ostrel-3.4.7-22DID.deb</td><td>12 Mo</td></tr>"
            "<tr><td>ostrel-3.4.7.deb.sig</td></tr>"
            "<tr><td>notes.txt</td></tr>"
            "<tr><td>OSTREL_STANDALONE_Unix_x64-3.4.7.zip</td></tr>"
            "</table></body></html>"));
        // Created before the listing, so that what is logged while it is built is caught.
        LogCapture logs;
        Binary_Download listing;
        const QString base = store.server.urlString(folder);
        QCOMPARE(listing.listing_url(), base);
        // The .sig name is kept beside the packages and notes.txt is dropped; the order is that of
        // the page.
        QCOMPARE(listing.package_urls(), QStringList({base + "ostrel-3.4.7-22DID.deb", base + "ostrel-3.4.7.deb.sig",
                                                      base + "OSTREL_STANDALONE_Unix_x64-3.4.7.zip"}));
        QCOMPARE(store.server.requests(folder).first().header("user-agent"), QByteArray("Ostrel Dediza 3.4.6_22DID"));
        QVERIFY(logs.contains("[INFO] Binary Download :: p_url       :: " + store.server.urlString(store.listingPath())));

        // A listing without package links keeps what was read before.
        store.server.on("GET", folder, HttpReply::html("<table><tr><td>vide</td></tr></table>"));
        listing.get_binary_url();
        QCOMPARE(listing.package_urls().size(), 3);
    }

    void links_are_picked_by_platform_key_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("packetType");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("windows") << "windows" << "" << "https://s/Winsetup-3.4.exe";
        QTest::newRow("32 bits: the later one") << "windows-standalone-x32" << "" << "https://s/b_STANDALONE_32bits.zip";
        QTest::newRow("keys are exact") << "Unix-x64" << "" << "";
        QTest::newRow("unknown key") << "linux" << "" << "";
        // The list also holds a 20DID package; the 22DID one is expected.
        QTest::newRow("deb with the DID tag") << "unix-x64" << "deb" << "https://s/c-3.4.7-22DID.deb";
        // The archive is taken although its tag is 20DID.
        QTest::newRow("archive without a type") << "unix-x64" << "" << "https://s/OSTREL_STANDALONE_Unix_x64-20DID.zip";
        // The one rpm in the list, c-3.4.7.rpm, has no DID tag, so nothing is chosen.
        QTest::newRow("rpm without the tag is not taken") << "unix-x64" << "rpm" << "";
    }
    void links_are_picked_by_platform_key()
    {
        QFETCH(QString, key);
        QFETCH(QString, packetType);
        // Built without a store to read: the refused address leaves the list empty.
        LoopbackStore store;
        store.setAppsUrl(QStringLiteral("ftp://127.0.0.1/"));
        // Set before the picker is built; the store's destructor puts the previous type back.
        Http_singleton::instance()->set_packet_type(packetType);
        const QStringList links{"https://s/Winsetup-3.4.exe", "https://s/a_STANDALONE_32bits.zip",
                                "https://s/b_STANDALONE_32bits.zip", "https://s/c-3.4.7-20DID.deb",
                                "https://s/c-3.4.7-22DID.deb", "https://s/c-3.4.7.rpm",
                                "https://s/OSTREL_STANDALONE_Unix_x64-20DID.zip"};
        Binary_Download picker;
        QVERIFY(picker.package_urls().isEmpty());
        QTEST(picker.parseUrlList(links, key), "chosen");
    }
};

OSTREL_TEST(TestBinaryDownload)
#include "tst_binary_download.moc"
