/*
 * Runs FavorisModel against store files that the tests write themselves, then compares what the
 * grid cells hand out. A test fills a StoreDir with "[favoris]" text, sizes the grid, loads one
 * group by name and reads the cells back through the model. Records come in two forms: the current
 * one, with enciphered values under numbered names, and an older one with plain serv_* lines. The
 * older form has to pass through the start-up migration or an import before load_group is expected
 * to show it. The model is sized before it is loaded, except where the test is about a grid that
 * has no size.
 */
#include "FavoritesFixture.h"

#include "connection/FavorisModel.h"
#include "connection/SettingsImportExport.h"
#include "settings/Settings.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using favtest::ini_quoted;
using favtest::StoreDir;

namespace {
// One favourite in the current form, as favourites_file writes it. A null list leaves the
// serv_group line out, while an empty one writes the line with an empty value.
struct Entry
{
    QString key;
    int id;
    QString hostname;
    QString ip;
    QString url;
    QString list;
    int position;
    QString extra; // further "name=value" lines separated by ";"
};

QByteArray favourites_file(const QList<Entry> &entries)
{
    QByteArray text = "[favoris]\n";
    for (const Entry &e : entries) {
        const QByteArray k = e.key.toUtf8() + '\\';
        text += k + "0=" + QByteArray::number(e.id) + '\n';
        // The login is the same for all entries, and a later check on the background role relies
        // on it being "admin".
        text += k + "1=" + ini_quoted(favtest::encipher(QStringLiteral("admin"))) + '\n';
        text += k + "2=" + ini_quoted(favtest::encipher(e.hostname)) + '\n';
        text += k + "3=" + ini_quoted(favtest::encipher(e.ip)) + '\n';
        text += k + "4=" + ini_quoted(favtest::encipher(e.url)) + '\n';
        if (!e.list.isNull())
            text += k + "serv_group=" + ini_quoted(e.list) + '\n';
        text += k + "serv_group_position=" + QByteArray::number(e.position) + '\n';
        // Extra lines are written as they stand, without quoting or enciphering. An empty extra
        // splits into no parts and so adds nothing.
        for (const QString &line : e.extra.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            text += k + line.toUtf8() + '\n';
    }
    return text;
}

// Walks the grid row by row, left to right, and skips cells with no display value. The result is
// therefore the visible order of the favourites, and blank cells leave no trace in it.
QStringList shown_names(const FavorisModel &model)
{
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            if (model.data(model.index(r, c)).isValid())
                names << model.data(model.index(r, c)).toString();
    return names;
}
} // namespace

class TestFavorisModel : public QObject
{
    Q_OBJECT
private slots:
    // A store an earlier version wrote holds favourites in the plain form:
    // rewritten in the current form at start-up (the address no longer in
    // clear), then shown, and not rewritten again by the next start.
    void favourites_of_the_older_form_are_shown_and_rewritten_once()
    {
        StoreDir dir;
        // One record already in the current form sits beside the two plain ones, to check that the
        // migration neither counts nor loses it.
        QByteArray text = favourites_file({{"0-127.0.0.2-admin", 0, "Quai", "127.0.0.2", "https://127.0.0.2/", "Nord", 0, {}}});
        // Builds a plain record. The address is inserted unquoted and unchanged, so the caller
        // decides whether it goes in clear or already enciphered. There is no position line.
        const auto plain = [](const QByteArray &key, const QByteArray &ip, const QByteArray &name, const QByteArray &url) {
            return key + "\\serv_ip=" + ip + "\n" + key + "\\serv_port=443\n" + key + "\\serv_login=ops\n" + key
                   + "\\serv_hostname=" + ini_quoted(QString::fromUtf8(name)) + "\n" + key + "\\serv_ishttps=true\n" + key
                   + "\\serv_urlcnx=" + url + "\n" + key + "\\serv_group=Nord\n";
        };
        text += plain("127.0.0.7-ops", "127.0.0.7", "Entrepôt", "https://127.0.0.7/index.php?key=k7");
        // A mixed record: the address is already enciphered while the host, login and name are
        // plain. It must still be counted as older and be shown.
        text += plain("127.0.0.8-ops", "127.0.0.8", "Parking", ini_quoted(favtest::encipher("https://127.0.0.8/index.php")));
        dir.write(text);

        // Two of the three records are plain, so the count is of rewritten records and not of all
        // records.
        QCOMPARE(Settings::migrate_all_plain_favoris(), 2);
        FavorisModel model;
        model.set_grid_size(3, 2);
        model.load_group(QStringLiteral("Nord"));
        QStringList names = shown_names(model);
        // The plain records carry no position, so the names are sorted and the test does not
        // depend on where they land in the grid.
        names.sort();
        QCOMPARE(names, QStringList({"Entrepôt", "Parking", "Quai"}));
        // Snapshot after the first migration; the second start must leave exactly these bytes.
        const QByteArray rewritten = dir.bytes();
        QVERIFY(!rewritten.contains("serv_ip"));
        QVERIFY(!rewritten.contains("key=k7"));

        QCOMPARE(Settings::migrate_all_plain_favoris(), 0);
        model.load_group(QStringLiteral("Nord"));
        QCOMPARE(shown_names(model).size(), 3);
        QCOMPARE(dir.bytes(), rewritten);
    }

    // A favourite of the older form reaches the page whether it was in the
    // store at start or arrives through an import, with its address as it
    // was saved; one saved without its address gets it back from its host,
    // port and https flag.
    void older_favourites_reach_the_page_data()
    {
        QTest::addColumn<QString>("route");  // "start" or "import"
        QTest::addColumn<QString>("values"); // serv_* lines after serv_ip/serv_login/serv_hostname, ";"-separated
        QTest::addColumn<QString>("shown");
        const QString saved = QStringLiteral("serv_port=443;serv_ishttps=true;serv_urlcnx=https://127.0.0.9/index.php?key=k9");
        QTest::newRow("start, address kept") << "start" << saved << "https://127.0.0.9/index.php?key=k9";
        QTest::newRow("import, address kept") << "import" << saved << "https://127.0.0.9/index.php?key=k9";
        QTest::newRow("start, no address, https on 8443")
            << "start" << "serv_port=8443;serv_ishttps=true;serv_urlcnx=" << "https://127.0.0.9:8443";
        // Here the address line is absent altogether, where the row above has it empty; both must
        // rebuild the same address.
        QTest::newRow("import, no address, https on 8443")
            << "import" << "serv_port=8443;serv_ishttps=true" << "https://127.0.0.9:8443";
        QTest::newRow("import, no address, http on 8080")
            << "import" << "serv_port=8080;serv_ishttps=false;serv_urlcnx=" << "http://127.0.0.9:8080";
        // No https flag is written at all, and on port 443 the expected scheme is still https.
        QTest::newRow("start, no address, flag never set on 443")
            << "start" << "serv_port=443" << "https://127.0.0.9:443";
    }

    // Runs once per row of the data function above. Both routes start from the same older text and
    // must end in the same page and the same kind of stored record.
    void older_favourites_reach_the_page()
    {
        QFETCH(QString, route);
        QFETCH(QString, values);
        QFETCH(QString, shown);
        StoreDir dir;
        QByteArray older = "[favoris]\n";
        const QByteArray k = "127.0.0.9-ops\\";
        older += k + "serv_ip=127.0.0.9\n" + k + "serv_login=ops\n" + k + "serv_hostname=Quai\n" + k + "serv_group=Nord\n";
        for (const QString &line : values.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            older += k + line.toUtf8() + '\n';
        if (route == "start") {
            dir.write(older);
            QCOMPARE(Settings::migrate_all_plain_favoris(), 1);
        } else {
            // The store starts with no favourites, so whatever the grid shows later can only have
            // come from the imported file.
            dir.write("[global_favorites]\nglobal_favorites_groupnames=Défaut\n");
            const QString path = dir.base() + "older.kwfav";
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(older);
            // Closing pushes QFile's buffered bytes to disk, so the import reads the complete
            // file.
            file.close();
            QCOMPARE(import_settings_from(path), 0);
        }
        FavorisModel model;
        model.set_grid_size(2, 2);
        model.load_group(QStringLiteral("Nord"));
        QCOMPARE(shown_names(model), QStringList({"Quai"}));
        QCOMPARE(model.favorite_url(model.index(0, 0)), shown);
        // Written in the current form: the host and address no longer in clear.
        dir.flush();
        // Read after the flush, so that pending changes are in the bytes being checked.
        const QByteArray stored = dir.bytes();
        QVERIFY2(!stored.contains("serv_ip"), stored.constData());
        QVERIFY(!stored.contains("127.0.0.9:"));
    }

    void list_is_shown_in_position_order_without_empty_urls()
    {
        StoreDir dir;
        // File order differs from position order on purpose. "Sans adresse" drops out for its
        // empty address and "Autre" because "nord" is not "Nord". Positions 1, 3 and 5 remain and
        // fill the first three cells without gaps.
        dir.write(favourites_file({
            {"0-127.0.0.2-admin", 0, "Quai", "127.0.0.2", "https://127.0.0.2/", "Nord", 3, {}},
            {"1-127.0.0.3-admin", 1, "Entrepôt", "127.0.0.3", "https://127.0.0.3/", "Nord", 1, {}},
            {"2-127.0.0.4-admin", 2, "Sans adresse", "127.0.0.4", "", "Nord", 2, {}},
            {"3-127.0.0.5-admin", 3, "Autre", "127.0.0.5", "https://127.0.0.5/", "nord", 4, {}},
            {"4-127.0.0.6-admin", 4, "Bureau", "127.0.0.6", "https://127.0.0.6/", "Nord", 5, {}},
        }));
        FavorisModel model;
        model.set_grid_size(2, 2);
        // Attached after the first set_grid_size, so the count starts with the load.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.load_group(QStringLiteral("Nord"));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.group_name(), QStringLiteral("Nord"));
        QCOMPARE(shown_names(model), QStringList({"Entrepôt", "Quai", "Bureau"}));

        // The fourth cell of the grid is blank.
        const QModelIndex blank = model.index(1, 1);
        // Covers the whole range of built-in roles, so a blank cell cannot leak a tip, colour or
        // size either.
        for (int role = 0; role < Qt::UserRole; ++role)
            QVERIFY(!model.data(blank, role).isValid());
        QVERIFY(!(model.flags(blank) & Qt::ItemIsDragEnabled));
        // A blank cell accepts drops although it cannot be dragged.
        QVERIFY(model.flags(blank) & Qt::ItemIsDropEnabled);
        QVERIFY(model.favorite_key(blank).isEmpty());
        QVERIFY(model.favorite_url(blank).isEmpty());
        QVERIFY(model.favorite_id_text(blank).isEmpty());

        const QModelIndex first = model.index(0, 0);
        QVERIFY(model.flags(first) & Qt::ItemIsDragEnabled);
        QVERIFY(!(model.flags(first) & Qt::ItemIsEditable));
        QCOMPARE(model.favorite_key(first), QStringLiteral("1-127.0.0.3-admin"));
        QCOMPARE(model.favorite_id_text(first), QStringLiteral("1"));
        QCOMPARE(model.favorite_url(first), QStringLiteral("https://127.0.0.3/"));
        // This role returns text here, not a brush: the login that favourites_file wrote.
        QCOMPARE(model.data(first, Qt::BackgroundRole).toString(), QStringLiteral("admin"));

        // Same grid: no reset; every load resets.
        model.set_grid_size(2, 2);
        QCOMPARE(resets.size(), 1);
        model.load_group(model.group_name());
        QCOMPARE(resets.size(), 2);
        // A real size change resets the model once, and the records survive it without another
        // load.
        model.set_grid_size(3, 1);
        QCOMPARE(resets.size(), 3);
        QCOMPARE(shown_names(model), QStringList({"Entrepôt", "Quai", "Bureau"}));

        // Cells outside the grid and indexes of another model hold nothing.
        FavorisModel other;
        // The other grid has the same size, so its index is valid and within range. Only a check
        // of which model owns the index can reject it.
        other.set_grid_size(3, 1);
        QVERIFY(model.favorite_key(other.index(0, 0)).isEmpty());
        QVERIFY(model.favorite_key(QModelIndex()).isEmpty());
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(250, 140));
        QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!model.dropMimeData(nullptr, Qt::MoveAction, 0, 0, QModelIndex()));
    }

    // The grid is never sized, so even cell (0, 0) does not exist. The auto-connect lookup then
    // returns an empty record; its id 0 is also used by real favourites, so the empty key is what
    // tells them apart.
    void empty_grid_has_no_cells()
    {
        StoreDir dir;
        FavorisModel model;
        model.load_group(QString());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);
        QVERIFY(!model.index(0, 0).isValid());
        QCOMPARE(model.auto_connect_favorite().id, 0);
        QVERIFY(model.auto_connect_favorite().key.isEmpty());
    }

    void tool_tip_has_scheme_and_address_only_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expectedTip");
        QTest::newRow("https") << "serv_port=8443;serv_ishttps=true" << "https://127.0.0.9";
        // The stored address is https with port 8443, yet the expected tip is http without a port.
        // The tip thus follows the https flag and the host, not the saved address.
        QTest::newRow("http") << "serv_port=8080" << "http://127.0.0.9";
        QTest::newRow("no flag, no port") << "" << "http://127.0.0.9";
    }

    void tool_tip_has_scheme_and_address_only()
    {
        QFETCH(QString, extra);
        QFETCH(QString, expectedTip);
        StoreDir dir;
        dir.write(favourites_file(
            {{"0-127.0.0.9-admin", 0, "Site", "127.0.0.9", "https://127.0.0.9:8443/index.php", "L", 1, extra}}));
        FavorisModel model;
        model.set_grid_size(1, 1);
        model.load_group(QStringLiteral("L"));
        const QModelIndex cell = model.index(0, 0);
        QCOMPARE(model.data(cell, Qt::ToolTipRole).toString(), expectedTip);
        QCOMPARE(model.favorite_url(cell), QStringLiteral("https://127.0.0.9:8443/index.php"));
    }

    void secrets_stay_out_of_tips_and_drags()
    {
        StoreDir dir;
        dir.write(favourites_file({{"0-127.0.0.2-admin", 0, "Site", "127.0.0.2",
                                    "https://127.0.0.2/index.php?user_key=Zk9S3cret&session=abc", "", 1, {}}}));
        FavorisModel model;
        model.set_grid_size(1, 1);
        // The entry was written with an empty group, and a null name must find it.
        model.load_group(QString());
        const QModelIndex cell = model.index(0, 0);
        // The page still opens the real address.
        QVERIFY(model.favorite_url(cell).contains(QLatin1String("Zk9S3cret")));
        const QString tip = model.data(cell, Qt::StatusTipRole).toString();
        QCOMPARE(tip, QStringLiteral("https://127.0.0.2/index.php"));
        QVERIFY(!tip.contains(QLatin1String("Zk9S3cret")));
        // mimeData returns a new object that the caller owns, hence the unique_ptr.
        std::unique_ptr<QMimeData> drag(model.mimeData({cell}));
        QVERIFY(drag);
        // Without at least one format the loop below would pass without checking anything.
        QVERIFY(!drag->formats().isEmpty());
        for (const QString &format : drag->formats()) {
            const QByteArray payload = drag->data(format);
            QVERIFY(!payload.contains("Zk9S3cret"));
            // The payload is also read as 16-bit units, since text stored two bytes per character
            // would not match a plain byte search. Halving the size drops an odd last byte.
            QVERIFY(!QString::fromUtf16(reinterpret_cast<const char16_t *>(payload.constData()),
                                        payload.size() / 2).contains(QLatin1String("Zk9S3cret")));
        }
    }

    void auto_connect_is_case_sensitive_containment()
    {
        StoreDir dir;
        // "TRUE" does not match, while "istrue" does because it contains "true". B and C both
        // qualify, and B wins with the lower position, 2 against 3.
        dir.write(favourites_file({
            {"0-127.0.0.2-admin", 0, "A", "127.0.0.2", "https://127.0.0.2/", "", 1, "serv_auto_connect=TRUE"},
            {"1-127.0.0.3-admin", 1, "B", "127.0.0.3", "https://127.0.0.3/", "", 2, "serv_auto_connect=istrue"},
            {"2-127.0.0.4-admin", 2, "C", "127.0.0.4", "https://127.0.0.4/", "", 3, "serv_auto_connect=true"},
        }));
        FavorisModel model;
        model.set_grid_size(3, 1);
        model.load_group(QString());
        QCOMPARE(model.auto_connect_favorite().hostname, QStringLiteral("B"));
    }

    void move_shifts_records_between()
    {
        StoreDir dir;
        dir.write(favourites_file({
            {"0-127.0.0.2-admin", 0, "A", "127.0.0.2", "https://127.0.0.2/", "", 1, {}},
            {"1-127.0.0.3-admin", 1, "B", "127.0.0.3", "https://127.0.0.3/", "", 2, {}},
            {"2-127.0.0.4-admin", 2, "C", "127.0.0.4", "https://127.0.0.4/", "", 3, {}},
        }));
        FavorisModel model;
        model.set_grid_size(2, 2);
        model.load_group(QString());
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        // In a grid two columns wide, (1, 0) is the third cell. A is taken out and put in there
        // while B and C each move up one, giving B, C, A; a plain swap would give C, B, A.
        model.move_favorite(model.index(0, 0), model.index(1, 0));
        QCOMPARE(shown_names(model), QStringList({"B", "C", "A"}));
        model.move_favorite(model.index(1, 0), model.index(0, 0));
        QCOMPARE(shown_names(model), QStringList({"A", "B", "C"}));
        QCOMPARE(layout.size(), 2);
        // Blank target or the same cell: nothing moves.
        model.move_favorite(model.index(0, 0), model.index(1, 1));
        model.move_favorite(model.index(0, 1), model.index(0, 1));
        QCOMPARE(shown_names(model), QStringList({"A", "B", "C"}));
        QCOMPARE(layout.size(), 2);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included below for its
// meta-object, through which QtTest finds the slots.
OSTREL_TEST(TestFavorisModel)
#include "tst_favoris_model.moc"
