/*
 * Places deployment files in a temporary home and checks what the application's readers make of
 * them. The configuration is one enciphered file, the PIN and link files hold one enciphered text
 * per line, and the shortcuts are plain JSON. Servers come back from the reader object, but the
 * USB switch lands in the Http_singleton, which outlives a test and so has to be reset. Each test
 * creates its TempHome before any reader, since the readers are given no path.
 */
#include "app/Encrypt.h"
#include "app/ExternalConfiguration.h"
#include "app/ExternalPincode.h"
#include "app/ExternalServer.h"
#include "app/ExternalServerList.h"
#include "app/ExternalShortcuts.h"
#include "app/ExternalUrls.h"
#include "app/Http_singleton.h"
#include "app/Shortcut.h"
#include "app/StreamCipher.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestRegistry.h"

#include "BuildSecrets.h"

#include <QProcess>
#include <QtTest>

namespace {

// Makes the folder first, as the temporary home need not have it yet. A failed open returns from
// this helper only, and the test runs on, marked as failed.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Puts names, addresses, ports and their order into one string to compare. No server gives an
// empty string, while one server with empty members gives "||", so the two stay distinct.
QString server_text(const QList<ExternalServer *> &servers)
{
    QStringList parts;
    for (const ExternalServer *s : servers)
        parts << s->get_name() + '|' + s->get_address() + '|' + s->get_port();
    return parts.join(QLatin1Char(';'));
}

// One line as the PIN and link files hold it, without its line end, which the caller adds. Passing
// another key gives a line that is well formed but must not be readable.
QByteArray deploy_line(const QString &text, quint64 key = BuildSecrets::streamKeyDeployment)
{
    return StreamCipher(key).encrypt_to_string(text).toLatin1();
}

} // namespace

// Covers the server list and the USB switch, where the file is searched for, and what happens when
// it cannot be used.
class TestDeploymentConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void reads_servers_and_switch_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("servers");
        QTest::addColumn<bool>("usbOnly");
        QTest::newRow("three servers in order")
            << QByteArray(R"({"kwserverlist":[{"name":"A","address":"127.0.0.5","port":"443"},)"
                          R"({"name":"B","address":"127.0.0.6","port":"8443"},{"name":"C","address":"h","port":"1"}]})")
            << "A|127.0.0.5|443;B|127.0.0.6|8443;C|h|1" << false;
        // The port is read as a string, and a JSON number is not converted, so 443 without quotes
        // comes out empty while the server itself is kept.
        QTest::newRow("numeric port reads empty")
            << QByteArray(R"({"kwserverlist":[{"name":"A","address":"127.0.0.5","port":443}]})") << "A|127.0.0.5|" << false;
        // The 7 is no object and yields a server with three empty members instead of being
        // skipped, so the list keeps the length of the array.
        QTest::newRow("non-object entry still counts")
            << QByteArray(R"({"kwserverlist":[7,{"address":"127.0.0.9"}]})") << "||;|127.0.0.9|" << false;
        QTest::newRow("switch on") << QByteArray(R"({"kwconfiguration":[{"display_only_usb_device_in_transmission":true}]})")
                                   << "" << true;
        // Each element sets the switch anew, and a missing member counts as false. The empty
        // object after the first one thus turns it off again.
        QTest::newRow("last element decides")
            << QByteArray(R"({"kwconfiguration":[{"display_only_usb_device_in_transmission":true},{}]})") << "" << false;
        QTest::newRow("not json") << QByteArray("{\"kwserverlist\":[") << "" << false;
        QTest::newRow("members of other types") << QByteArray(R"({"kwserverlist":{},"kwconfiguration":true})") << "" << false;
    }
    void reads_servers_and_switch()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, servers);
        QFETCH(bool, usbOnly);
        ostrel::test::TempHome home;
        QCOMPARE(Encrypt().encrypt_to_file(json, home.external("kwconfiguration.bin")), 1);
        // Puts the switch in a known state, so that a true below can only come from this file.
        Http_singleton::instance()->set_display_only_usb_device(false);
        ExternalConfiguration configuration;
        QCOMPARE(server_text(configuration.get_server_list()), servers);
        QCOMPARE(Http_singleton::instance()->get_display_only_usb_device(), usbOnly);
        // The second reader must give the same servers from the same file. The temporary object
        // lives until the whole comparison is done, so its servers can still be read.
        QCOMPARE(server_text(ExternalServerList().get_servers()), servers);
        QCOMPARE(ExternalServerList().get_list_pointer(), nullptr);
        // Not reached when a check above fails, so the clearing before the read is needed as well.
        Http_singleton::instance()->set_display_only_usb_device(false);
    }

    // places lists where a file is put, read names the one that must win. Each row drops the
    // previous winner, which brings the next place to light.
    void search_order_data()
    {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<QString>("read");
        QTest::newRow("external first") << QStringList{"external", "data", "work"} << "external";
        QTest::newRow("data folder next") << QStringList{"data", "work"} << "data";
        QTest::newRow("working directory last") << QStringList{"work"} << "work";
        QTest::newRow("none") << QStringList{} << "";
    }
    void search_order()
    {
        QFETCH(QStringList, places);
        QFETCH(QString, read);
        ostrel::test::TempHome home;
        const QHash<QString, QString> paths{{"external", home.external("kwconfiguration.bin")},
                                            {"data", home.dataFolder() + "/kwconfiguration.bin"},
                                            {"work", home.workDir() + "/kwconfiguration.bin"}};
        for (const QString &place : places) {
            // The server is named after its place, so the name that comes back tells which file
            // was read.
            const QByteArray json = QStringLiteral(R"({"kwserverlist":[{"name":"%1","address":"127.0.0.1","port":"1"}]})").arg(place).toUtf8();
            QCOMPARE(Encrypt().encrypt_to_file(json, paths.value(place)), 1);
        }
        ostrel::test::LogCapture logged;
        ExternalConfiguration configuration;
        QCOMPARE(configuration.get_server_list().isEmpty(), read.isEmpty());
        if (!read.isEmpty())
            QCOMPARE(configuration.get_server_list().first()->get_name(), read);
        // The message must appear when no place has a file, and must be absent as soon as one has.
        QCOMPARE(logged.contains("no configuration file detected"), read.isEmpty());
    }

    // Finding the name is enough to end the search, even if it belongs to a folder. The good file
    // in the data folder, which would give one server, must not be reached.
    void a_folder_of_that_name_stops_the_search_silently()
    {
        ostrel::test::TempHome home;
        QDir().mkpath(home.external("kwconfiguration.bin"));
        QCOMPARE(Encrypt().encrypt_to_file(R"({"kwserverlist":[{}]})", home.dataFolder() + "/kwconfiguration.bin"), 1);
        ExternalConfiguration configuration;
        QVERIFY(configuration.get_server_list().isEmpty());
    }

    void undecipherable_file_warns_and_gives_nothing()
    {
        ostrel::test::TempHome home;
        // 32 bytes are two whole blocks, so the length is acceptable and deciphering itself has to
        // fail. The cipher logs its error and the configuration adds its own warning.
        write_file(home.external("kwconfiguration.bin"), QByteArray(32, 'k'));
        ostrel::test::LogCapture logged;
        ExternalConfiguration configuration;
        QVERIFY(configuration.get_server_list().isEmpty());
        QVERIFY(logged.contains("[ERROR] Encrypt :: Decrypt file :: decrypt failed"));
        QVERIFY(logged.contains("[WARN] External Configuration :: get configuration array :: decrypted values empty :: "));
    }

    void file_of_the_previous_key_is_read()
    {
        ostrel::test::TempHome home;
        const QString plain = home.root() + "/plain.json";
        write_file(plain, R"({"kwserverlist":[{"name":"old","address":"127.0.0.8","port":"443"}]})");
        QProcess openssl;
        // openssl makes the file, because Encrypt writes under the current key only.
        openssl.start("openssl", {"enc", "-aes-256-cbc", "-K", BuildSecrets::filePreviousKeyHex, "-iv",
                                  BuildSecrets::filePreviousIvHex, "-in", plain, "-out", home.external("kwconfiguration.bin")});
        // The file is complete only once openssl has ended, so the read below has to wait for
        // this.
        QVERIFY(openssl.waitForFinished(10000));
        QCOMPARE(openssl.exitCode(), 0);
        QCOMPARE(server_text(ExternalConfiguration().get_server_list()), QStringLiteral("old|127.0.0.8|443"));
    }

    void tool_writer_produces_a_readable_file()
    {
        ostrel::test::TempHome home;
        ExternalConfiguration().create_configuration_array(home.external("kwconfiguration.bin"), "Site", "127.0.0.9", "8443");
        // Cleared after the file is written, so that the true found further down was set by
        // reading the file.
        Http_singleton::instance()->set_display_only_usb_device(false);
        QCOMPARE(server_text(ExternalConfiguration().get_server_list()), QStringLiteral("Site|127.0.0.9|8443"));
        QVERIFY(Http_singleton::instance()->get_display_only_usb_device());
        // The exact text can be compared because QJsonObject keeps its keys sorted: address, name,
        // port, whatever order they were set in.
        QCOMPARE(Encrypt().decrypt_file(home.external("kwconfiguration.bin")),
                 QByteArray(R"({"kwconfiguration":[{"display_only_usb_device_in_transmission":true}],"kwserverlist":[{"address":"127.0.0.9","name":"Site","port":"8443"}]})"));
        Http_singleton::instance()->set_display_only_usb_device(false);
    }
};

// Covers the PIN, the links and the shortcuts, including the static functions that make the
// enciphered lines for those files.
class TestDeploymentFiles : public QObject
{
    Q_OBJECT
private slots:
    // Only the first line counts. If it is empty, under another key or no cipher text, the PIN is
    // empty, and the search does not go on to a good second line. A carriage return before the
    // line end must do no harm.
    void pin_is_the_first_line_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("pin");
        QTest::newRow("two lines") << deploy_line("AbC") + "\n" + deploy_line("zzz") + "\n" << "AbC";
        QTest::newRow("crlf") << deploy_line("1234") + "\r\n" << "1234";
        QTest::newRow("other key") << deploy_line("AbC", BuildSecrets::streamKeyFavorites) + "\n" << "";
        QTest::newRow("empty first line") << "\n" + deploy_line("AbC") << "";
        QTest::newRow("empty file") << QByteArray() << "";
        QTest::newRow("garbage") << QByteArray("not a cipher text\n") << "";
    }
    void pin_is_the_first_line()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, pin);
        ostrel::test::TempHome home;
        write_file(home.external("pin.conf"), content);
        ostrel::test::LogCapture logged;
        const ExternalPincode code;
        QCOMPARE(code.pincode, pin);
        // Neither the enciphered lines nor the PIN reach the log.
        for (const QByteArray &line : content.split('\n')) {
            // Splitting leaves an empty piece after the last line end, and an empty string is
            // found in any text, so the check would fail for no reason. The same holds for an
            // empty PIN below.
            if (line.trimmed().size() > 3)
                QVERIFY(!logged.contains(QString::fromLatin1(line.trimmed())));
        }
        if (!pin.isEmpty())
            QVERIFY(!logged.contains(pin));
    }

    // Letter case and a trailing blank both count: nothing may be folded or trimmed when a PIN is
    // compared.
    void pin_compares_exactly()
    {
        ostrel::test::TempHome home;
        write_file(home.external("pin.conf"), deploy_line("AbC") + "\n");
        const ExternalPincode code;
        QVERIFY(code.pincode == QStringLiteral("AbC"));
        QVERIFY(code.pincode != QStringLiteral("abc"));
        QVERIFY(code.pincode != QStringLiteral("AbC "));
    }

    void missing_pin_file_means_no_pin()
    {
        ostrel::test::TempHome home;
        const ExternalPincode code;
        QVERIFY(code.pincode.isEmpty());
    }

    void tool_side_pin_line_reads_back()
    {
        ostrel::test::TempHome home;
        ostrel::test::LogCapture logged;
        // Making the line must not log it either. It is written without a line end, so the reader
        // has to accept a last line that lacks one.
        const QString line = ExternalPincode::encrypt_data("9876");
        QVERIFY(!logged.contains(line));
        write_file(home.external("pin.conf"), line.toLatin1());
        QCOMPARE(ExternalPincode().pincode, QStringLiteral("9876"));
    }

    void links_keep_one_entry_per_line()
    {
        ostrel::test::TempHome home;
        write_file(home.external("ext.conf"),
                   deploy_line("https://127.0.0.2/a") + "\n\n" + deploy_line("https://127.0.0.3/b?token=t0k") + "\n");
        ostrel::test::LogCapture logged;
        const ExternalUrls urls;
        QVERIFY(urls.links());
        // The empty line stays as an empty entry, so an entry's position is its line number. The
        // line end after the last link adds no fourth entry.
        QCOMPARE(*urls.links(), (QStringList{"https://127.0.0.2/a", "", "https://127.0.0.3/b?token=t0k"}));
        QVERIFY(!logged.contains("t0k"));
    }

    void links_without_file()
    {
        ostrel::test::TempHome home;
        // A null pointer means there is no file, while an empty file gives a list without entries.
        // Callers have to test the pointer before using it.
        QCOMPARE(ExternalUrls().links(), nullptr);
        write_file(home.external("ext.conf"), QByteArray());
        QVERIFY(ExternalUrls().links()->isEmpty());
    }

    void tool_side_link_lines_read_back()
    {
        ostrel::test::TempHome home;
        const QStringList lines = ExternalUrls::encrypt_data({"https://127.0.0.4/x", "https://127.0.0.5/y"});
        write_file(home.external("ext.conf"), lines.join('\n').toLatin1());
        QCOMPARE(*ExternalUrls().links(), (QStringList{"https://127.0.0.4/x", "https://127.0.0.5/y"}));
    }

    // Single quotes keep the JSON legible here and are turned into double ones before writing. The
    // last entry is no object, yet it still yields a shortcut with empty members, so four come
    // back.
    void shortcuts_file()
    {
        ostrel::test::TempHome home;
        write_file(home.external("shortcuts.conf"),
                   QByteArray("{'shortcuts_list':["
                              "{'name':'Doc','icon':'doc.png','url':'https://127.0.0.2/doc','type':'navigateur','extra':1},"
                              "{'name':'Plan','url':'https://127.0.0.2/plan','type':'onglet'},"
                              "{'name':'Outil','icon':5,'url':'arg','type':'logiciel','software':'/usr/bin/true'},"
                              "'not an object']}")
                       .replace('\'', '"'));
        ExternalShortcuts shortcuts;
        const QList<Shortcut *> list = shortcuts.get_shortcuts();
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0]->get_icon(), QStringLiteral("external/doc.png"));
        QCOMPARE(list[0]->get_type(), QStringLiteral("navigateur"));
        QCOMPARE(list[1]->get_icon(), QString());
        // The icon member is there but is a number, which reads as an empty string, so only the
        // folder prefix is left. The entry before has no icon member at all and gets no prefix.
        QCOMPARE(list[2]->get_icon(), QStringLiteral("external/"));
        QCOMPARE(list[2]->get_software(), QStringLiteral("/usr/bin/true"));
        QCOMPARE(list[3]->get_name(), QString());
        QCOMPARE(shortcuts.get_shortcuts().size(), 8); // every call appends again
    }

    // A missing file and an unusable one give the same empty list, and only the log line tells
    // them apart. JSON that is valid but lacks the expected list ends like broken JSON.
    void shortcuts_file_missing_or_broken_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing") << QByteArray() << false << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: failed";
        QTest::newRow("not json") << QByteArray("{{") << true << "shortcut_array size 0";
        QTest::newRow("no list") << QByteArray(R"({"shortcuts":[]})") << true << "shortcut_array size 0";
    }
    void shortcuts_file_missing_or_broken()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, line);
        ostrel::test::TempHome home;
        if (exists)
            write_file(home.external("shortcuts.conf"), content);
        // Started before the object is built, so lines from the constructor and from get_shortcuts
        // are both caught.
        ostrel::test::LogCapture logged;
        ExternalShortcuts shortcuts;
        QVERIFY(shortcuts.get_shortcuts().isEmpty());
        QVERIFY(logged.contains(line));
    }

    // The text form is icon, name, address, type and an optional fifth field for the software,
    // separated by semicolons. An icon found in the external folder is used from there, otherwise
    // the built-in picture takes its place.
    void shortcuts_text_form()
    {
        ostrel::test::TempHome home;
        // Only the presence of the file matters, so its content need not be a picture.
        write_file(home.external("here.png"), "png");
        ExternalShortcuts again;
        again.parse_shortcuts_list({"missing.png;Doc;https://127.0.0.2;navigateur", "here.png;Soft;a;logiciel;/bin/x", "a;b;c"});
        const QList<Shortcut *> parsed = again.get_shortcuts(); // no shortcuts.conf: only the text form
        QCOMPARE(parsed.size(), 3);
        QCOMPARE(parsed[0]->get_icon(), QStringLiteral(":/imgs/hyperlink.png"));
        QCOMPARE(parsed[0]->get_software(), QString());
        QCOMPARE(parsed[1]->get_icon(), QStringLiteral("external/here.png"));
        QCOMPARE(parsed[1]->get_software(), QStringLiteral("/bin/x"));
        // Three fields are too few, but the line is not dropped: it gives a shortcut with empty
        // members. Its icon stays empty too, without the built-in picture that the first line
        // received.
        QCOMPARE(parsed[2]->get_name(), QString());
        QCOMPARE(parsed[2]->get_icon(), QString());
    }
};

OSTREL_TEST(TestDeploymentConfiguration)
OSTREL_TEST(TestDeploymentFiles)
#include "tst_deployment.moc"
