/*
 * Checks how the updater reads versions, build stamps, tracks, sizes and release indexes, and
 * which package it picks from a list. Most checks are table-driven: QtTest runs the slot ending in
 * _data first, then calls the slot of the same name once per row, and QFETCH and QTEST look the
 * columns up by name. The inputs are literal texts and hand-built assets, so the parsing and
 * choosing functions are called directly on them. The one piece of shared state changed here is
 * the packet type in Http_singleton, which a scope guard puts back after each row.
 */
#include "app/Http_singleton.h"
#include "support/TestRegistry.h"
#include "update/DownloadBinary.h"
#include "update/UpdateAsset.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
// Builds a package as the selection rows need it. Parsing the name fills the fields derived from
// it, such as ltsRelease 22 for "c-3.5.0-22DID.deb"; version and stamp are then written again, so
// the arguments win over whatever the name yielded.
UpdateAsset asset(const QString &name, const QString &arch, const QString &version, qint64 stamp = -1)
{
    UpdateAsset a;
    a.name = name;
    a.url = QUrl(QStringLiteral("https://127.0.0.1/p/") + name);
    a.arch = arch;
    a.version = QVersionNumber::fromString(version);
    a.buildStamp = stamp;
    a.suffix = assetSuffix(name);
    a.parseVersionFromName();
    a.version = QVersionNumber::fromString(version);
    a.buildStamp = stamp;
    return a;
}

// Scope guard for the packet type held by the singleton. A failing QCOMPARE or QTEST returns from
// the slot at once, and the destructor still restores the old type, so one row cannot influence
// the next.
class PacketType
{
public:
    // The old type is read in the initializer list, before the body overwrites it; the other way
    // round, the guard would save and restore its own value.
    explicit PacketType(const QString &type) : m_saved(Http_singleton::instance()->get_packet_type())
    {
        Http_singleton::instance()->set_packet_type(type);
    }
    ~PacketType() { Http_singleton::instance()->set_packet_type(m_saved); }

private:
    QString m_saved;
};
} // namespace

// Versions, build stamps, tracks and the package that fits this client.
class TestUpdateRules : public QObject
{
    Q_OBJECT
private slots:
    // A listing's size is a number or a text; anything a 64-bit size cannot
    // hold is unknown (0), never a wrapped or undefined value.
    void listing_sizes_data()
    {
        // QtTest checks each value against its column's type, hence the explicit QByteArray and
        // qint64: a bare literal 0 would be an int and would not match the column.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("size");
        QTest::newRow("number") << QByteArray("{\"size\":123456}") << qint64(123456);
        // 5000000000 does not fit in 32 bits, and the blanks around the digits must be tolerated.
        QTest::newRow("text") << QByteArray("{\"size\":\" 5000000000 \"}") << qint64(5000000000);
        // A signed 64-bit integer ends near 9.22e18, so 1.23e58 has to be caught while it is still
        // a floating-point value; converting it first would be undefined.
        QTest::newRow("beyond 64 bits") << QByteArray("{\"size\":1.23e58}") << qint64(0);
        QTest::newRow("negative") << QByteArray("{\"size\":-5e30}") << qint64(0);
        QTest::newRow("not a number") << QByteArray("{\"size\":\"big\"}") << qint64(0);
        QTest::newRow("absent") << QByteArray("{}") << qint64(0);
    }
    void listing_sizes()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, size);
        QCOMPARE(UpdateAsset::fromListingEntry(QJsonDocument::fromJson(json).object()).size, size);
    }

    void versions_and_stamps_are_read_from_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("stamp");
        // Version and stamp are read from the same text independently, so a row can give one
        // without the other. A stamp of -1 means that none was found.
        QTest::newRow("client's own version") << "3.4.6_22DID" << "3.4.6" << qint64(-1);
        QTest::newRow("four numbers keep three") << "3.4.6.7" << "3.4.6" << qint64(-1);
        // The version has to start at the first character; a leading "v" gives a null
        // QVersionNumber, whose text is empty.
        QTest::newRow("starts with a letter") << "v3.4.6" << "" << qint64(-1);
        // A stamp is year, month, day, hour and minute written as one decimal number: 202612011230
        // is 2026-12-01 12:30. Later builds therefore have larger numbers and can be compared as
        // integers.
        QTest::newRow("DEV and twelve digits") << "3.4.7.DEV202612011230" << "3.4.7" << qint64(202612011230);
        QTest::newRow("DEV and eleven digits") << "3.4.7.DEV20261201123" << "3.4.7" << qint64(-1);
        // A date without a time counts as midnight: 20261201 becomes 202612010000, so it has the
        // same twelve digits as a full stamp.
        QTest::newRow("testing date") << "3.4.7-testing.20261201" << "3.4.7" << qint64(202612010000);
        // Date and time are joined across the dot, 20261201 and 1530 giving 202612011530.
        QTest::newRow("Proto date and time") << "3.4.7-Proto.20261201.1530" << "3.4.7" << qint64(202612011530);
        // A date one digit short gives no stamp at all instead of a shifted one; the version is
        // still read.
        QTest::newRow("seven-digit date") << "3.4.7-dev.2026120" << "3.4.7" << qint64(-1);
        QTest::newRow("major only") << "3" << "3" << qint64(-1);
    }
    void versions_and_stamps_are_read_from_texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QFETCH(qint64, stamp);
        QCOMPARE(parseLeadingVersion(text).toString(), version);
        QCOMPARE(buildStampFromText(text), stamp);
    }

    void build_stamps_are_shown_as_dates_data()
    {
        QTest::addColumn<qint64>("stamp");
        QTest::addColumn<QString>("shown");
        // Only a number that forms a real date and time is shown as a date. The other rows expect
        // the plain digits back, including 202613011230, which has twelve digits but a month 13.
        QTest::newRow("valid") << qint64(202612011230) << "2026-12-01 12:30";
        QTest::newRow("none") << qint64(-1) << "-1";
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("eight digits") << qint64(20261201) << "20261201";
        QTest::newRow("month 13") << qint64(202613011230) << "202613011230";
    }
    void build_stamps_are_shown_as_dates()
    {
        QFETCH(qint64, stamp);
        QFETCH(QString, shown);
        QCOMPARE(formatBuildStamp(stamp), shown);
    }

    void package_names_give_version_stamp_and_release_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("stamp");
        QTest::addColumn<bool>("dev");
        QTest::addColumn<int>("lts");
        // The "22DID" tag gives the release, the DEV part gives the stamp, and having a stamp
        // marks the package as a dev build.
        QTest::newRow("dev build with DID tag") << "kwclient-3.4.7.DEV202612011230-22DID.deb" << "" << "3.4.7"
                                               << qint64(202612011230) << true << 22;
        QTest::newRow("LTS tag") << "kwclient-3.4.8-20LTS.deb" << "" << "3.4.8" << qint64(-1) << false << 20;
        QTest::newRow("LTS tag is case-sensitive in names") << "kwclient-3.4.8-20lts.deb" << "" << "3.4.8" << qint64(-1)
                                                           << false << -1;
        // The name holds no version, so it comes from the id, where the text before the number is
        // skipped. The release still comes from the tag in the name.
        QTest::newRow("version from the id, release from the name") << "kwclient-22DID.zip" << "linux-1.2.3" << "1.2.3"
                                                                    << qint64(-1) << false << 22;
        // The name gives 3.4.9 but no stamp, and the stamp is then taken from the id, so the two
        // values can have different sources.
        QTest::newRow("stamp from the id") << "kwclient-3.4.9.zip" << "x-3.4.9.DEV202601010101" << "3.4.9"
                                           << qint64(202601010101) << true << -1;
        QTest::newRow("no version") << "readme.txt" << "" << "" << qint64(-1) << false << -1;
    }
    void package_names_give_version_stamp_and_release()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        UpdateAsset a;
        a.name = name;
        a.id = id;
        // A preset release shows that parsing overwrites the field: rows whose name has no
        // recognised tag expect -1, not a leftover 18.
        a.ltsRelease = 18;
        a.parseVersionFromName();
        QTEST(a.version.toString(), "version");
        QTEST(a.buildStamp, "stamp");
        QTEST(a.isDevBuild, "dev");
        QTEST(a.ltsRelease, "lts");
    }

    void release_version_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("stamp");
        // A release version needs three segments here, so "3.4" is refused, while
        // parseLeadingVersion accepts even a lone "3".
        QTest::newRow("two segments") << "3.4" << "" << qint64(-1);
        // The stamp takes the date and the four-digit time, 20261201 and 1200, and ignores the
        // tail ".abc".
        QTest::newRow("testing with time and tail") << "3.4.7-testing.20261201.1200.abc" << "3.4.7" << qint64(202612011200);
        QTest::newRow("DEV stamp") << "3.4.7.DEV202612011230" << "3.4.7" << qint64(202612011230);
        QTest::newRow("any tail") << "3.5.0_whatever" << "3.5.0" << qint64(-1);
    }
    void release_version_texts()
    {
        QFETCH(QString, text);
        UpdateAsset a;
        a.setVersionText(text);
        // The text is kept exactly as given, even when no version can be read from it.
        QCOMPARE(a.versionText, text);
        QTEST(a.version.toString(), "version");
        QTEST(a.buildStamp, "stamp");
        QCOMPARE(a.isDevBuild, a.buildStamp >= 0);
    }

    void version_keys_order_versions_then_stamps_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<qint64>("aStamp");
        QTest::addColumn<QString>("b");
        QTest::addColumn<qint64>("bStamp");
        QTest::addColumn<int>("result");
        // QVersionNumber treats a missing segment as lower than an explicit 0, so 3.4 and 3.4.0
        // are not equal.
        QTest::newRow("3.4.0 is newer than 3.4") << "3.4.0" << qint64(-1) << "3.4" << qint64(-1) << 1;
        // With equal versions the stamps decide, and -1 for "no stamp" sorts below any real one.
        QTest::newRow("stamped is newer") << "3.4.6" << qint64(202601010000) << "3.4.6" << qint64(-1) << 1;
        QTest::newRow("equal") << "3.4.6" << qint64(5) << "3.4.6" << qint64(5) << 0;
        // The stamp cannot outweigh the version: a build stamped 2099 of 3.4.5 stays older than an
        // unstamped 3.4.6.
        QTest::newRow("version before stamp") << "3.4.5" << qint64(209901010000) << "3.4.6" << qint64(-1) << -1;
    }
    void version_keys_order_versions_then_stamps()
    {
        QFETCH(QString, a);
        QFETCH(qint64, aStamp);
        QFETCH(QString, b);
        QFETCH(qint64, bStamp);
        QTEST(compareVersionKeys({QVersionNumber::fromString(a), aStamp}, {QVersionNumber::fromString(b), bStamp}), "result");
    }

    void platforms_and_releases_from_texts()
    {
        // The platform is the part before the first dash, compared ignoring case. "linux_x64" has
        // no dash and gives an empty text, and "macos-arm" still maps to the 64-bit name.
        QCOMPARE(platformFromSlug("Windows-x64-3.4"), QStringLiteral("Windows/64"));
        QCOMPARE(platformFromSlug("macos-arm"), QStringLiteral("Macos/64"));
        QCOMPARE(platformFromSlug("LINUX-ubuntu22"), QStringLiteral("linux/64"));
        QCOMPARE(platformFromSlug("linux_x64"), QString());
        QCOMPARE(ubuntuReleaseFromText("linux-Ubuntu22-x64"), 22);
        // The Ubuntu release needs two digits; a single one gives -1.
        QCOMPARE(ubuntuReleaseFromText("linux-ubuntu2"), -1);
        QCOMPARE(ltsReleaseFromText("3.4.6_22DID"), 22);
        // Lower-case "lts" is accepted in a free text, unlike in package names, where "20lts"
        // gives no release.
        QCOMPARE(ltsReleaseFromText("3.4.6_20lts"), 20);
        QCOMPARE(ltsReleaseFromText("3.4.6"), -1);
        // Holds on 64-bit Linux only. The selection rows below rely on it too, since their
        // linux/64 packages are the ones expected to fit.
        QCOMPARE(currentPlatform(), QStringLiteral("linux/64"));
    }

    void the_package_that_fits_this_client_is_chosen_data()
    {
        QTest::addColumn<QList<UpdateAsset>>("assets");
        QTest::addColumn<QString>("packetType");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("chosen");
        // The names carry the tags that decide the choice: suffix for the type, 22 or 20 for the
        // release, and the number for the version.
        const UpdateAsset win = asset("c-3.5.0-22DID.exe", "Windows/64", "3.5.0");
        const UpdateAsset debLts = asset("c-3.5.0-22DID.deb", "linux/64", "3.5.0");
        const UpdateAsset deb20 = asset("c-3.5.0-20DID.deb", "linux/64", "3.5.0");
        const UpdateAsset zipLts = asset("c-3.5.0-22DID.zip", "LINUX/64", "3.5.0");
        const UpdateAsset rpmLts = asset("c-3.5.0-22DID.rpm", "linux/64", "3.5.0");
        const UpdateAsset zip20 = asset("c-3.5.0-20DID.zip", "linux/64", "3.5.0");
        const UpdateAsset older = asset("c-3.4.9-22DID.zip", "linux/64", "3.4.9");
        const UpdateAsset newer = asset("c-3.5.1-22DID.zip", "linux/64", "3.5.1");
        // The platform is the one strict condition: if nothing matches, the result is an empty
        // asset with an empty name. Release, type and name filter each keep the whole list when
        // they would leave nothing.
        QTest::newRow("no package for this platform") << QList<UpdateAsset>{win} << "" << "" << "";
        QTest::newRow("arch compared ignoring case, zip without a type") << QList<UpdateAsset>{win, debLts, zipLts} << ""
                                                                         << "" << zipLts.name;
        QTest::newRow("release 22 preferred") << QList<UpdateAsset>{deb20, debLts} << "deb" << "" << debLts.name;
        // Neither package is for release 22, so both stay; without a packet type the zip is then
        // preferred, although the deb comes first in the list.
        QTest::newRow("no release 22: all stay") << QList<UpdateAsset>{deb20, zip20} << "" << "" << zip20.name;
        QTest::newRow("deb type chosen") << QList<UpdateAsset>{zipLts, debLts, rpmLts} << "deb" << "" << debLts.name;
        QTest::newRow("type trimmed and lower-cased") << QList<UpdateAsset>{zipLts, debLts} << "DEB " << "" << debLts.name;
        // A missing deb falls back to the zip, not to the first package listed, which here is the
        // rpm.
        QTest::newRow("deb missing: zip") << QList<UpdateAsset>{rpmLts, zipLts} << "deb" << "" << zipLts.name;
        QTest::newRow("deb and zip missing: all stay") << QList<UpdateAsset>{rpmLts} << "deb" << "" << rpmLts.name;
        QTest::newRow("other type goes to zip") << QList<UpdateAsset>{debLts, zipLts} << "tgz" << "" << zipLts.name;
        QTest::newRow("newest wins") << QList<UpdateAsset>{older, newer} << "" << "" << newer.name;
        // Both packages have version 3.5.0 and no stamp, so list order decides; a later equal
        // package must not replace the earlier one.
        QTest::newRow("equal keys: first wins") << QList<UpdateAsset>{zipLts, asset("d-3.5.0-22DID.zip", "linux/64", "3.5.0")}
                                                << "" << "" << zipLts.name;
        // The name filter outranks the version: 3.4.9 is chosen although 3.5.1 is in the list.
        QTest::newRow("name filter") << QList<UpdateAsset>{newer, older} << "" << "3\\.4\\.9" << older.name;
        QTest::newRow("filter matching nothing keeps all") << QList<UpdateAsset>{older, newer} << "" << "nothing" << newer.name;
    }
    void the_package_that_fits_this_client_is_chosen()
    {
        QFETCH(QList<UpdateAsset>, assets);
        QFETCH(QString, packetType);
        QFETCH(QString, filter);
        // Has to be a named variable: an unnamed temporary would be destroyed at the end of this
        // statement, restoring the old type before selectBestAsset runs.
        PacketType type(packetType);
        // An empty pattern matches every name, so rows without a filter are not narrowed by it.
        QTEST(selectBestAsset(assets, QRegularExpression(filter)).name, "chosen");
    }

    void tracks_are_named_sorted_and_chosen_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("chosen");
        // With nothing listed, the wanted track itself is returned, so the caller still has a name
        // to use.
        QTest::newRow("empty listing") << QStringList{} << "3.4" << "3.4";
        QTest::newRow("own track") << QStringList{"3.3", "3.4", "3.10"} << "3.4" << "3.4";
        QTest::newRow("closest below") << QStringList{"3.2", "3.3", "3.5"} << "3.4" << "3.3";
        // Both tracks are two steps away from 3.4; the one below is taken.
        QTest::newRow("2 and 6: the lower") << QStringList{"3.2", "3.6"} << "3.4" << "3.2";
        // When no track lies at or below the wanted one, the last of the sorted list is taken,
        // which is the highest and not the nearest: 3.8 and not 3.6.
        QTest::newRow("all above: the last") << QStringList{"3.6", "3.8"} << "3.4" << "3.8";
        QTest::newRow("all above, unsorted input") << QStringList{"3.6", "3.5"} << "3.4" << "3.6";
    }
    void tracks_are_named_sorted_and_chosen()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, wanted);
        // The choice is made on an ascending list. For the unsorted row, 3.6 and 3.5 become 3.5
        // and 3.6, and the last one is the expected 3.6.
        sortTracks(listed);
        QTEST(chooseTrack(listed, wanted), "chosen");
    }

    void listings_name_tracks_in_html_and_xml()
    {
        // The links use both quote styles, and "latest/" and "3.4.1/" must be left out because a
        // track has exactly two numbers.
        const QByteArray html = "<html><body><table>"
            "<tr><td><a href=\"3.3/\">3.3/</a></td></tr>"
            "<tr><td><a href='3.10/'>3.10/</a></td></tr>"
            "<tr><td><a href=\"3.4/\">3.4/</a></td></tr>"
            "<tr><td><a href=\"latest/\">latest/</a></td><td><a href=\"3.4.1/\">3.4.1/</a></td></tr>"
            "</table></body></html>";
        QStringList tracks = DownloadBinary::extractTracks(html);
        // Each track stands in the link and again in its text, so repeats are removed before
        // comparing. Sorting is by number, which puts 3.10 after 3.4 where a text sort would put
        // it first.
        tracks.removeDuplicates();
        sortTracks(tracks);
        QCOMPARE(tracks, QStringList({"3.3", "3.4", "3.10"}));

        const QByteArray xml = "<?xml version=\"1.0\"?><ListBucketResult><Contents><Key>3.4/</Key></Contents>"
            "<Contents><Key>3.2/</Key></Contents><Contents><Key>3.2/STABLE/index.json</Key></Contents></ListBucketResult>";
        QStringList keys = DownloadBinary::extractTracks(xml);
        keys.removeDuplicates();
        // Not sorted on purpose of the check: removeDuplicates keeps the first occurrence, so this
        // compares the order of the listing, with 3.2 named by two keys.
        QCOMPARE(keys, QStringList({"3.4", "3.2"}));
        QVERIFY(isTrackName("3.4"));
        QVERIFY(!isTrackName("3.4.1"));
        QVERIFY(!isTrackName("a.4"));
        // A version without a minor number counts as minor 0, giving "3.0".
        QCOMPARE(DownloadBinary::trackOfVersion(QVersionNumber(3)), QStringLiteral("3.0"));
        QCOMPARE(DownloadBinary::trackOfVersion(parseLeadingVersion("3.4.6_22DID")), QStringLiteral("3.4"));
    }

    void testing_builds_data()
    {
        QTest::addColumn<qint64>("stamp");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("testing");
        QTest::newRow("released client") << qint64(-1) << "3.4.6_22DID" << false;
        // A stamp has to be above 0 to mean testing, so both -1 and 0 leave the decision to the
        // text.
        QTest::newRow("stamp 0") << qint64(0) << "3.4.6" << false;
        QTest::newRow("stamp 1") << qint64(1) << "3.4.6" << true;
        QTest::newRow("patch") << qint64(-1) << "3.4.6.patch2" << true;
        // The "DEV" marker is case-sensitive, as this row and the next show.
        QTest::newRow("lower-case dev") << qint64(-1) << "3.4.6.dev" << false;
        QTest::newRow("DEV") << qint64(-1) << "3.4.6.DEV" << true;
    }
    void testing_builds()
    {
        QFETCH(qint64, stamp);
        QFETCH(QString, text);
        QTEST(isTestingBuild(stamp, text), "testing");
    }

    void release_indexes_are_read_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("changelog");
        // The metadata entry comes last yet supplies the version of the package before it, so the
        // whole array must be read before packages are completed. Its empty changelog_url is
        // passed over for the CHANGELOG entry. Entry types are matched ignoring case.
        QTest::newRow("metadata after the packages") << QByteArray("["
              "{\"name\":\"c-22DID.deb\",\"url\":\"https://127.0.0.1/c.deb\",\"size\":\"1024\",\"sha256\":\"ab\",\"slug\":\"linux-ubuntu22\"},"
              "{\"type\":\"CHANGELOG\",\"url\":\"https://127.0.0.1/changes.md\"},"
              "{\"type\":\"Metadata\",\"version\":\"3.4.8\",\"released_at\":\"2026-12-01T10:00:00Z\",\"changelog_url\":\"\"}]")
            << QStringList{"c-22DID.deb"} << QStringList{"3.4.8"} << "https://127.0.0.1/changes.md";
        // "CHANGELOG.md" has no type, so it is listed as a package with an empty version and also
        // serves as the change log. The last entry has no url and is dropped.
        QTest::newRow("version from the names, CHANGELOG.md as change log") << QByteArray("["
              "{\"name\":\"c-3.4.7.zip\",\"url\":\"https://127.0.0.1/a.zip\",\"arch\":\"linux/64\"},"
              "{\"name\":\"CHANGELOG.md\",\"url\":\"https://127.0.0.1/CHANGELOG.md\"},"
              "{\"name\":\"no-url-3.4.9.zip\"}]")
            << QStringList{"c-3.4.7.zip", "CHANGELOG.md"} << QStringList{"3.4.7", ""} << "https://127.0.0.1/CHANGELOG.md";
        QTest::newRow("only a change log and a package without url") << QByteArray("["
              "{\"type\":\"changelog\",\"url\":\"https://127.0.0.1/c.md\"},{\"name\":\"c-3.4.9.zip\"}]")
            << QStringList{} << QStringList{} << "https://127.0.0.1/c.md";
        // A single object instead of an array describes one package, which is kept even though its
        // url is empty.
        QTest::newRow("object form") << QByteArray("{\"name\":\"c.zip\",\"url\":\"\",\"sha256\":\"ff\",\"version\":\"3.4.9.DEV202601010000\"}")
                                     << QStringList{"c.zip"} << QStringList{"3.4.9"} << "";
        // Unreadable input gives an empty list and an empty address, not an error.
        QTest::newRow("not JSON") << QByteArray("<html>") << QStringList{} << QStringList{} << "";
    }
    void release_indexes_are_read()
    {
        QFETCH(QByteArray, index);
        QFETCH(QStringList, names);
        QFETCH(QStringList, versions);
        const QList<UpdateAsset> assets = DownloadBinary::parseIndexJson(index);
        QStringList gotNames;
        QStringList gotVersions;
        for (const UpdateAsset &a : assets) {
            gotNames << a.name;
            gotVersions << a.version.toString();
        }
        // Names are compared before versions, so a missing or extra package shows up by name
        // first.
        QCOMPARE(gotNames, names);
        QCOMPARE(gotVersions, versions);
        QTEST(DownloadBinary::changelogUrlFromIndex(index).toString(), "changelog");
    }

    void slug_fills_platform_release_and_id()
    {
        const QList<UpdateAsset> assets = DownloadBinary::parseIndexJson(
            "[{\"name\":\"c.deb\",\"url\":\"https://127.0.0.1/c.deb\",\"size\":2048,\"slug\":\"linux-ubuntu22-3.4.8\"},"
                "{\"type\":\"metadata\",\"version\":\"3.4.8-testing.20261201.0930\",\"released_at\":\"2026-12-01T10:00:00Z\"}]");
        // Must come before the calls to first(), which are not allowed on an empty list; a failure
        // here leaves the slot.
        QCOMPARE(assets.size(), 1);
        QCOMPARE(assets.first().arch, QStringLiteral("linux/64"));
        // The name "c.deb" carries no release, so 22 comes from "ubuntu22" in the slug; the full
        // slug also becomes the id.
        QCOMPARE(assets.first().ltsRelease, 22);
        QCOMPARE(assets.first().id, QStringLiteral("linux-ubuntu22-3.4.8"));
        QCOMPARE(assets.first().size, qint64(2048));
        QCOMPARE(assets.first().suffix, QStringLiteral("deb"));
        // The stamp comes from the metadata version: 20261201 and 0930 give 202612010930.
        QCOMPARE(assets.first().buildStamp, qint64(202612010930));
        QVERIFY(assets.first().releasedAt.isValid());
    }

    void sizes_durations_and_digests_as_texts()
    {
        // Units step by 1024, and scaled values show three significant digits: 1.00, 10.0, 100.
        // "To" is the largest unit, so 2^50 octets appear as 1024 To.
        QCOMPARE(DownloadBinary::formatSize(1023), QStringLiteral("1023 octets"));
        QCOMPARE(DownloadBinary::formatSize(1024), QStringLiteral("1.00 Ko"));
        QCOMPARE(DownloadBinary::formatSize(1536), QStringLiteral("1.50 Ko"));
        QCOMPARE(DownloadBinary::formatSize(10240), QStringLiteral("10.0 Ko"));
        QCOMPARE(DownloadBinary::formatSize(102400), QStringLiteral("100 Ko"));
        QCOMPARE(DownloadBinary::formatSize(1048576), QStringLiteral("1.00 Mo"));
        QCOMPARE(DownloadBinary::formatSize(qint64(1) << 50), QStringLiteral("1024 To"));
        QCOMPARE(DownloadBinary::formatDuration(59), QStringLiteral("0:59"));
        QCOMPARE(DownloadBinary::formatDuration(61), QStringLiteral("1:01"));
        QCOMPARE(DownloadBinary::formatDuration(3600), QStringLiteral("1:00:00"));
        // Negative durations are shown as zero; hours appear only from 3600 seconds on.
        QCOMPARE(DownloadBinary::formatDuration(-5), QStringLiteral("0:00"));
        // Case, colons and blanks are ignored when digests are compared.
        QVERIFY(DownloadBinary::sameDigest("AB:CD:EF 01", "abcdef01"));
        QVERIFY(!DownloadBinary::sameDigest("abcdef01", "abcdef02"));
        // Two digests that are empty after cleaning do not match, so a missing digest cannot pass
        // as a verified one.
        QVERIFY(!DownloadBinary::sameDigest("  ", ""));
    }

    void progress_texts_never_divide_by_zero_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("text");
        // 2048 octets in 1000 ms give 2.00 Ko/s; the 8192 octets left then take 4 seconds, shown
        // as 0:04.
        QTest::newRow("rate and remaining time") << qint64(2048) << qint64(10240) << qint64(0) << qint64(1000)
                                                 << "\nReçu : 2.00 Ko / 10.0 Ko  ·  Débit : 2.00 Ko/s  ·  Restant : 0:04";
        QTest::newRow("no total") << qint64(2048) << qint64(-1) << qint64(0) << qint64(1000)
                                  << "\nReçu : 2.00 Ko  ·  Débit : 2.00 Ko/s";
        // 99 octets are left at 1 octet per second, yet neither the total nor the remaining time
        // is shown; the two appear and disappear together.
        QTest::newRow("one byte per second shows no remaining time")
            << qint64(1) << qint64(100) << qint64(0) << qint64(1000) << "\nReçu : 1 octets  ·  Débit : 1 octets/s";
        // With 0 ms elapsed no rate can be computed, so a dash replaces it and nothing is divided.
        QTest::newRow("no time elapsed") << qint64(500) << qint64(1000) << qint64(0) << qint64(0)
                                         << "\nReçu : 500 octets  ·  Débit : —";
        QTest::newRow("nothing received") << qint64(0) << qint64(1000) << qint64(0) << qint64(0) << "";
        // 4096 of 1024 octets would leave a negative remainder; the remaining time stays at 0:00.
        QTest::newRow("more than announced") << qint64(4096) << qint64(1024) << qint64(0) << qint64(1000)
                                             << "\nReçu : 4.00 Ko / 1.00 Ko  ·  Débit : 4.00 Ko/s  ·  Restant : 0:00";
    }
    void progress_texts_never_divide_by_zero()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, last);
        QFETCH(qint64, elapsed);
        QTEST(DownloadBinary::progressStatistics(received, total, last, elapsed), "text");
    }

    void store_form_values_follow_the_version_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("stage");
        QTest::newRow("client") << "3.4.6_22DID" << "3.4" << "STABLE";
        QTest::newRow("major only") << "3" << "3.0" << "STABLE";
        // The stage follows the testing rule: the DEV stamp in the text gives TESTING, while the
        // track uses only the first two numbers.
        QTest::newRow("stamped") << "3.5.0.DEV202612011230" << "3.5" << "TESTING";
    }
    void store_form_values_follow_the_version()
    {
        QFETCH(QString, version);
        // Track and stage are read from an object built with the client's version, unlike the
        // static helpers tested above.
        DownloadBinary client(version, nullptr);
        QTEST(client.storeTrack(), "track");
        QTEST(client.storeStage(), "stage");
    }
};

// The class is defined in a .cpp file, so the moc output has to be included after its definition
// for the Q_OBJECT parts to compile and link.
OSTREL_TEST(TestUpdateRules)
#include "tst_update_rules.moc"
