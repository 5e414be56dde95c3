#include "player/AlarmToolbar.h"
#include "player/KWVideoFileSystemModel.h"
#include "player/PlayerInfo.h"
#include "player/TagItemDelegate.h"
#include "player/TagsModel.h"
#include "player/TreeProxyModel.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <QtTest>

#include <memory>

using ostrel::test::waitUntil;

namespace {

// A day folder of empty recordings under the tree's file model and its
// sorting proxy, as the player sets them up; `listed` gives the day's rows
// in the proxy's order.
struct SortedDayTree
{
    QTemporaryDir tmp;
    QString day;
    KWVideoFileSystemModel model;
    TreeProxyModel proxy;

    explicit SortedDayTree(const QString &name)
        : day(tmp.filePath(name))
    {
        QDir().mkpath(day);
        model.setNameFilters({"*.kwvideo"});
        model.setNameFilterDisables(false);
        model.setRootPath(tmp.path());
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&model);
        proxy.sort(0, Qt::AscendingOrder);
    }

    bool made() const { return QFileInfo(day).isDir(); }

    bool touch(const QString &name) const
    {
        QFile f(day + "/" + name);
        return f.open(QIODevice::WriteOnly);
    }

    QStringList listed()
    {
        QStringList names;
        const QModelIndex folder = proxy.mapFromSource(model.index(day));
        if (folder.isValid() && proxy.canFetchMore(folder))
            proxy.fetchMore(folder);
        for (int row = 0; row < proxy.rowCount(folder); ++row)
            names << proxy.index(row, 0, folder).data(QFileSystemModel::FileNameRole).toString();
        return names;
    }
};

// A day folder of 1,200 recordings (three cameras, 400 minutes) listed by
// the tree's models with parts of 5 rows a turn: the model hands the files
// over in a few batches, and showing them takes hundreds of turns.
struct FillingDay
{
    QTemporaryDir tmp;
    QString day;
    QStringList sorted;
    std::unique_ptr<KWVideoFileSystemModel> model = std::make_unique<KWVideoFileSystemModel>();
    std::unique_ptr<TreeProxyModel> proxy = std::make_unique<TreeProxyModel>();
    QTreeView view;
    // The most rows one batch of the model showed at once.
    int most_at_once = 0;

    FillingDay() : day(tmp.filePath("2024-05-01"))
    {
        QDir().mkpath(day);
        // Made out of order: the model finds them in the disk's order.
        for (int minute = 399; minute >= 0; --minute) {
            for (int camera : {5, 3, 4}) {
                const QString time = QTime(minute / 60, minute % 60).toString("HHmmss");
                const QString name = QString("%1_20240501_").arg(camera) + time + ".kwvideo";
                QFile f(day + "/" + name);
                if (f.open(QIODevice::WriteOnly))
                    sorted.append(name);
            }
        }
        std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return a.mid(2) != b.mid(2) ? a.mid(2) < b.mid(2) : a < b;
        });
        model->setNameFilters({"*.kwvideo"});
        model->setNameFilterDisables(false);
        model->setRootPath(tmp.path());
        proxy->set_rows_per_turn(5);
        proxy->setDynamicSortFilter(true);
        proxy->setSourceModel(model.get());
        proxy->sort(0, Qt::AscendingOrder);
        view.setModel(proxy.get());
    }

    QModelIndex folder() const { return proxy->mapFromSource(model->index(day)); }

    QStringList listed() const
    {
        QStringList names;
        const QModelIndex parent = folder();
        for (int row = 0; row < proxy->rowCount(parent); ++row)
            names << proxy->index(row, 0, parent).data(QFileSystemModel::FileNameRole).toString();
        return names;
    }

    // Opens the folder and waits for a batch of its files larger than a
    // part: the rows shown just after the model gave it.
    QStringList firstPart()
    {
        QStringList first;
        int before = 0;
        const QPersistentModelIndex source(model->index(day));
        QObject::connect(model.get(), &QAbstractItemModel::rowsAboutToBeInserted, &view,
                         [&](const QModelIndex &parent) {
                             if (parent == source)
                                 before = listed().size();
                         });
        QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, &view,
                         [&](const QModelIndex &parent, int from, int to) {
                             if (parent != source)
                                 return;
                             most_at_once = qMax(most_at_once, int(listed().size() - before));
                             if (first.isEmpty() && to - from + 1 > proxy->rows_per_turn())
                                 first = listed();
                         });
        const QModelIndex shown = folder();
        view.expand(shown);
        if (proxy->canFetchMore(shown))
            proxy->fetchMore(shown);
        waitUntil([&] { return !first.isEmpty(); }, 10000);
        QObject::disconnect(model.get(), &QAbstractItemModel::rowsAboutToBeInserted, &view, nullptr);
        QObject::disconnect(model.get(), &QAbstractItemModel::rowsInserted, &view, nullptr);
        return first;
    }

    // Whether the tree was still filling when the model let go of rows
    // under `parent` (the day folder's or its parent's).
    std::shared_ptr<bool> fillingAtRemoval(const QModelIndex &parent)
    {
        auto filling = std::make_shared<bool>(false);
        const QPersistentModelIndex watched(parent);
        QObject::connect(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved, &view,
                         [this, watched, filling](const QModelIndex &from) {
                             if (from == watched)
                                 *filling = *filling || proxy->is_filling();
                         });
        return filling;
    }
};

} // namespace

// The small pieces of the widget player's lists and tree: the tag rows and
// their presses, the alarm tile, the recordings tree's names and its filter.
class TestPlayerLists : public QObject
{
    Q_OBJECT

private slots:
    void tagRowTexts_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("complete") << "20240501093020" << "Colis" << "Livraison"
                                  << QStringList{"2024-05-01 09:30:20", "Colis", "Livraison"};
        QTest::newRow("no time") << "" << "Colis" << "" << QStringList{"", "Colis", ""};
        QTest::newRow("not a time") << "2024-05-01" << "" << "" << QStringList{"", "", ""};
    }
    void tagRowTexts()
    {
        QFETCH(QString, time);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QStringList, shown);
        Vignette v;
        v.time_text = time;
        v.tag_name = name;
        v.tag_description = description;
        TagsModel model({v});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 1);
        QCOMPARE(model.data(model.index(0, 0)).toStringList(), shown);
        QVERIFY(!model.data(model.index(1, 0)).isValid());
        QCOMPARE(model.vignette_at(5).tag_name, QString());
    }

    // The 24 x 24 corner square asks for the picture; the rest seeks.
    void tagPresses_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("corner");
        QTest::newRow("inside the corner") << QPoint(199, 24) << true;
        QTest::newRow("left edge of the square") << QPoint(199 - 24, 10) << false;
        QTest::newRow("top edge") << QPoint(190, 0) << false;
        QTest::newRow("body") << QPoint(40, 30) << false;
    }
    void tagPresses()
    {
        QFETCH(QPoint, at);
        QFETCH(bool, corner);
        TagsModel model({Vignette()});
        TagItemDelegate delegate;
        QSignalSpy seek(&delegate, &TagItemDelegate::cellButtonClicked);
        QSignalSpy picture(&delegate, &TagItemDelegate::cellDownloadButtonClicked);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 200, 50);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, {});
        delegate.editorEvent(&press, &model, option, model.index(0, 0));
        QCOMPARE(picture.count(), corner ? 1 : 0);
        QCOMPARE(seek.count(), corner ? 0 : 1);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, {});
        QVERIFY(!delegate.editorEvent(&release, &model, option, model.index(0, 0)));
        QCOMPARE(seek.count() + picture.count(), 1);
    }

    void alarmTile()
    {
        AlarmToolbar tile;
        QCOMPARE(tile.sizeHint(), QSize(140, 120));
        // Alarm pictures with and without an alarm number, the time as named
        // (a reading the spring change skips included), and names that are none.
        const QList<std::pair<QString, QString>> names = {
            {"12_20240105_143210-thumb.jpg", "2024-01-05 14:32:10"},
            {"12_7_20240105_143210-thumb.jpg", "2024-01-05 14:32:10"},
            {"12_Intrusion_20240105_143210.jpg", "2024-01-05 14:32:10"},
            {"12_20240331_023000-thumb.jpg", "2024-03-31 02:30:00"},
            {"12_2024XX05_143210-thumb.jpg", ""},
            {"short-thumb.jpg", ""},
        };
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        for (const auto &[name, shown] : names) {
            tile.set_name(name);
            QCOMPARE(tile.date_text(), shown);
            QCOMPARE(tile.stamp(), QString(shown).remove('-').remove(':').remove(' '));
        }

        QTemporaryDir dir;
        QImage big(440, 160, QImage::Format_RGB32);
        big.fill(Qt::blue);
        QVERIFY(big.save(dir.filePath("a.jpg")));
        tile.set_image(dir.filePath("a.jpg"));
        QCOMPARE(tile.image().size(), QSize(110, 40));

        Vignette v;
        v.file_name = "x";
        tile.set_vignette(v);
        QSignalSpy sent(&tile, &AlarmToolbar::send);
        QTest::mouseClick(&tile, Qt::RightButton);
        QCOMPARE(sent.count(), 0);
        QTest::mouseClick(&tile, Qt::LeftButton);
        QCOMPARE(sent.count(), 1);
        QCOMPARE(PlayerInfo::product_name().contains('_'), false);
    }

    void recordingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("dateTime");
        QTest::newRow("recording") << "12_20240105_143210.kwvideo" << "14:32:10" << "2024-01-05 14:32:10";
        QTest::newRow("two parts") << "12_20240105.kwvideo" << "12_20240105.kwvideo" << "12_20240105.kwvideo";
        QTest::newRow("folder") << "2024-01-05" << "2024-01-05" << "2024-01-05";
    }
    void recordingNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QString, dateTime);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (name.contains('.')) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        KWVideoFileSystemModel model;
        QSignalSpy loaded(&model, &QFileSystemModel::directoryLoaded);
        model.setRootPath(dir.path());
        QVERIFY(waitUntil([&] { return loaded.count() > 0; }, 10000));
        const QModelIndex index = model.index(path);
        QVERIFY(index.isValid());
        QCOMPARE(model.data(index).toString(), shown);
        QCOMPARE(model.data(index, KWVideoFileSystemModel::DateTimeRole).toString(), dateTime);
        const bool day = name == "2024-01-05";
        QCOMPARE(model.data(index, Qt::BackgroundRole) == QVariant(QColor(Qt::magenta)), day);
    }

    // A time shown twice (two cameras' files of the same minute) is two
    // recordings: in a day folder as elsewhere, every row stays, in order.
    void repeatedTimesInADay()
    {
        QStandardItemModel source;
        auto *day = new QStandardItem("2024-05-01");
        auto *hour = new QStandardItem("093000");
        for (QStandardItem *parent : {day, hour}) {
            parent->appendRow(new QStandardItem("09:30:00"));
            parent->appendRow(new QStandardItem("09:30:00"));
            parent->appendRow(new QStandardItem("09:31:00"));
        }
        source.appendRow(day);
        source.appendRow(hour);
        TreeProxyModel proxy;
        proxy.setSourceModel(&source);
        for (int folder = 0; folder < 2; ++folder) {
            const QModelIndex parent = proxy.index(folder, 0);
            QStringList shown;
            for (int row = 0; row < proxy.rowCount(parent); ++row)
                shown << proxy.index(row, 0, parent).data().toString();
            QCOMPARE(shown, (QStringList{"09:30:00", "09:30:00", "09:31:00"}));
        }
    }

    // Files of a day folder sorted as the tree sorts them: by the time they
    // show, each camera's file of a minute listed, beside the folders.
    void dayFolderSortedByTime()
    {
        QTemporaryDir tmp;
        const QString day = tmp.filePath("2024-05-01");
        QVERIFY(QDir().mkpath(day + "/090000"));
        for (const char *name : {"4_20240501_093000.kwvideo", "3_20240501_093100.kwvideo", "3_20240501_093000.kwvideo",
                                 "12_20240501_081500.kwvideo", "3_20240501_093000.kwseek"}) {
            QFile f(day + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        KWVideoFileSystemModel model;
        model.setNameFilters({"*.kwvideo"});
        model.setNameFilterDisables(false);
        model.setRootPath(tmp.path());
        TreeProxyModel proxy;
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&model);
        proxy.sort(0, Qt::AscendingOrder);
        QVERIFY(ostrel::test::waitUntil([&] {
            const QModelIndex folder = proxy.mapFromSource(model.index(day));
            if (folder.isValid() && proxy.canFetchMore(folder))
                proxy.fetchMore(folder);
            return folder.isValid() && proxy.rowCount(folder) == 5;
        }, 10000));
        const QModelIndex parent = proxy.mapFromSource(model.index(day));
        QStringList names;
        for (int row = 0; row < proxy.rowCount(parent); ++row)
            names << proxy.index(row, 0, parent).data(QFileSystemModel::FileNameRole).toString();
        // "08:15:00" < "090000" < "09:30:00", as the texts shown compare.
        QCOMPARE(names, (QStringList{"12_20240501_081500.kwvideo", "090000", "3_20240501_093000.kwvideo",
                                     "4_20240501_093000.kwvideo", "3_20240501_093100.kwvideo"}));
    }

    // The hour the clock goes back over: its second run ("_2") follows the
    // whole first run. Files that come and go keep the order right (the
    // model's entries of removed files are freed and may be reused).
    void repeatedHourSortedAfterFirstRun()
    {
        SortedDayTree tree("2024-10-27");
        QVERIFY(tree.made());
        const QString &day = tree.day;
        auto touch = [&](const QString &name) { return tree.touch(name); };
        for (const char *name : {"3_20241027_020000_2.kwvideo", "3_20241027_023000.kwvideo", "3_20241027_030000.kwvideo",
                                 "3_20241027_020000.kwvideo", "3_20241027_023000_2.kwvideo"})
            QVERIFY(touch(name));
        KWVideoFileSystemModel &model = tree.model;
        auto listed = [&] { return tree.listed(); };
        const QStringList first{"3_20241027_020000.kwvideo", "3_20241027_023000.kwvideo", "3_20241027_020000_2.kwvideo",
                                "3_20241027_023000_2.kwvideo", "3_20241027_030000.kwvideo"};
        QVERIFY(ostrel::test::waitUntil([&] { return listed() == first; }, 10000));

        // A file goes and others come: each new name is read for its place.
        QVERIFY(QFile::remove(day + "/3_20241027_023000.kwvideo"));
        QVERIFY(touch("3_20241027_021500_2.kwvideo"));
        QVERIFY(touch("3_20241027_010000.kwvideo"));
        const QStringList second{"3_20241027_010000.kwvideo", "3_20241027_020000.kwvideo", "3_20241027_020000_2.kwvideo",
                                 "3_20241027_021500_2.kwvideo", "3_20241027_023000_2.kwvideo",
                                 "3_20241027_030000.kwvideo"};
        QVERIFY2(ostrel::test::waitUntil([&] { return listed() == second; }, 10000), qPrintable(listed().join(' ')));
    }


    // Files of a camera hidden by the filters, then gone, and other files
    // come: the model frees the hidden files' entries without telling, and
    // the new files' entries may take their memory. Each is sorted by its
    // own name once shown.
    void filesGoneWhileHiddenThenOthersCome()
    {
        SortedDayTree tree("2024-05-01");
        QVERIFY(tree.made());
        const QString &day = tree.day;
        auto touch = [&](const QString &name) { return tree.touch(name); };
        QStringList kept, gone, fresh;
        for (int i = 0; i < 6; ++i) {
            kept << QString("3_20240501_09%1").arg(i) + "000.kwvideo";
            gone << QString("4_20240501_1%1").arg(i) + "0000.kwvideo";
            fresh << QString("5_20240501_08%1").arg(i) + "000.kwvideo";
        }
        for (const QString &name : kept + gone)
            QVERIFY(touch(name));
        KWVideoFileSystemModel &model = tree.model;
        auto listed = [&] { return tree.listed(); };
        QVERIFY2(waitUntil([&] { return listed() == kept + gone; }, 10000), qPrintable(listed().join(' ')));
        model.setNameFilters({"3_*.kwvideo"});
        QVERIFY(waitUntil([&] { return listed() == kept; }, 10000));
        for (const QString &name : gone)
            QVERIFY(QFile::remove(day + "/" + name));
        for (const QString &name : fresh)
            QVERIFY(touch(name));
        // The model sees them go and come while they are hidden.
        ostrel::test::spin(1500);
        model.setNameFilters({"*.kwvideo"});
        QVERIFY2(waitUntil([&] { return listed() == fresh + kept; }, 10000), qPrintable(listed().join(' ')));
    }

    // The file model keeps its files in the order found, but what its own
    // sort is there for still happens: filters set through its base class
    // apply to the files already listed, and an order asked for by a view
    // over the model itself is shown and kept as files come.
    void fileModelOwnSortStillApplies_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::newRow("filters set through the base class") << "filters";
        QTest::newRow("order asked by a view over the model") << "order";
        QTest::newRow("filters changed and back as files come") << "back";
    }
    void fileModelOwnSortStillApplies()
    {
        QFETCH(QString, asked);
        SortedDayTree tree("2024-05-01");
        QVERIFY(tree.made());
        QStringList names;
        for (int i = 0; i < 4; ++i) {
            names << QString("3_20240501_09%1").arg(i) + "000.kwvideo" << QString("4_20240501_09%1").arg(i) + "500.kwvideo";
            QVERIFY(tree.touch(names.at(names.size() - 2)) && tree.touch(names.last()));
        }
        QVERIFY(waitUntil([&] { return tree.listed().size() == names.size(); }, 10000));
        // Rows of the file model itself, in its own order.
        auto own = [&] {
            QStringList rows;
            const QModelIndex folder = tree.model.index(tree.day);
            for (int row = 0; row < tree.model.rowCount(folder); ++row)
                rows << tree.model.index(row, 0, folder).data(QFileSystemModel::FileNameRole).toString();
            return rows;
        };
        if (asked == "filters") {
            QFileSystemModel &base = tree.model;
            base.setNameFilters({"3_*.kwvideo"});
            const QStringList kept = names.filter(QRegularExpression("^3_"));
            QVERIFY2(waitUntil([&] { return tree.listed() == kept; }, 10000), qPrintable(tree.listed().join(' ')));
            return;
        }
        if (asked == "back") {
            // Another day's files are found while other filters are set, and
            // the filters are set back before the model sorts again: the
            // files found meanwhile were judged by those others.
            SortedDayTree next("2024-05-02");
            QVERIFY(next.made());
            ostrel::test::spin(200);
            for (const QString &name : names)
                QVERIFY(next.touch(QString(name).replace("20240501", "20240502")));
            next.model.fetchMore(next.model.index(next.day));
            QThread::msleep(500);
            next.model.setNameFilters({"3_*.kwvideo"});
            QCoreApplication::sendPostedEvents();
            next.model.setNameFilters({"*.kwvideo"});
            QVERIFY2(waitUntil([&] { return next.listed().size() == names.size(); }, 10000),
                     qPrintable(next.listed().join(' ')));
            return;
        }
        QTreeView view;
        view.setModel(&tree.model);
        view.setSortingEnabled(true);
        view.sortByColumn(0, Qt::DescendingOrder);
        // Files that come after the order was asked for go to their places.
        names << "3_20240501_094000.kwvideo" << "5_20240501_080000.kwvideo";
        QVERIFY(tree.touch(names.at(names.size() - 2)) && tree.touch(names.last()));
        std::sort(names.begin(), names.end(), std::greater<QString>());
        QVERIFY2(waitUntil([&] { return own() == names; }, 10000), qPrintable(own().join(' ')));
        ostrel::test::spin(300);
        QCOMPARE(own(), names);
    }

    // A folder's batch of files is shown a part per turn, each file in its
    // sorted place, and the whole folder is listed in order in the end,
    // whatever happens to the tree in the meantime.
    void batchShownInParts_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "";
        QTest::newRow("folder collapsed") << "collapse";
        QTest::newRow("held file renamed on the disk") << "rename";
        QTest::newRow("held file gone") << "remove";
        QTest::newRow("a camera hidden by the filters, then shown") << "filters";
        QTest::newRow("order reversed") << "reverse";
        QTest::newRow("another large folder opened") << "another";
    }
    void batchShownInParts()
    {
        QFETCH(QString, meanwhile);
        FillingDay tree;
        QCOMPARE(tree.sorted.size(), 1200);
        const QStringList first = tree.firstPart();
        QVERIFY(!first.isEmpty());
        QVERIFY(tree.proxy->is_filling());
        QStringList ordered = first;
        std::sort(ordered.begin(), ordered.end(), [&](const QString &a, const QString &b) {
            return tree.sorted.indexOf(a) < tree.sorted.indexOf(b);
        });
        QCOMPARE(first, ordered);

        QStringList expected = tree.sorted;
        // A file still held back.
        const QStringList shown = tree.listed();
        QVERIFY2(shown.size() < 1200 && tree.most_at_once <= 5, qPrintable(QString::number(tree.most_at_once)));
        const QString held = *std::find_if(tree.sorted.crbegin(), tree.sorted.crend(),
                                           [&](const QString &name) { return !shown.contains(name); });
        std::shared_ptr<bool> filling = tree.fillingAtRemoval(tree.model->index(tree.day));
        if (meanwhile == "collapse") {
            tree.view.collapse(tree.folder());
        } else if (meanwhile == "rename") {
            // On the disk, as the recorder renames: one file gone, one come.
            const QString renamed = "3_20240501_235900.kwvideo";
            QVERIFY(QFile::rename(tree.day + "/" + held, tree.day + "/" + renamed));
            expected.removeOne(held);
            expected.append(renamed);
        } else if (meanwhile == "remove") {
            QVERIFY(QFile::remove(tree.day + "/" + held));
            expected.removeOne(held);
        } else if (meanwhile == "filters") {
            tree.model->setNameFilters({"3_*.kwvideo"});
            QVERIFY(waitUntil([&] {
                const QStringList now = tree.listed();
                return !now.isEmpty() && now.filter(QRegularExpression("^3_")) == now;
            }, 10000));
            tree.model->setNameFilters({"*.kwvideo"});
        } else if (meanwhile == "reverse") {
            tree.proxy->sort(0, Qt::DescendingOrder);
            std::reverse(expected.begin(), expected.end());
        }
        // The same files a day later, in a folder opened while the first fills.
        QStringList other;
        const QString next = tree.tmp.filePath("2024-05-02");
        auto listedNext = [&] {
            QStringList names;
            const QModelIndex parent = tree.proxy->mapFromSource(tree.model->index(next));
            for (int row = 0; parent.isValid() && row < tree.proxy->rowCount(parent); ++row)
                names << tree.proxy->index(row, 0, parent).data(QFileSystemModel::FileNameRole).toString();
            return names;
        };
        if (meanwhile == "another") {
            QVERIFY(QDir().mkpath(next));
            for (const QString &name : std::as_const(tree.sorted)) {
                other << QString(name).replace("20240501", "20240502");
                QFile f(next + "/" + other.last());
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
            QVERIFY(waitUntil([&] { return tree.folder().parent().isValid()
                                        && tree.proxy->rowCount(tree.folder().parent()) == 2; }, 10000));
            const QModelIndex opened = tree.proxy->mapFromSource(tree.model->index(next));
            tree.view.expand(opened);
            if (tree.proxy->canFetchMore(opened))
                tree.proxy->fetchMore(opened);
        }
        QVERIFY2(waitUntil([&] { return tree.listed() == expected && listedNext() == other && !tree.proxy->is_filling(); },
                           20000),
                 qPrintable(tree.listed().mid(0, 20).join(' ')));
        QVERIFY(tree.most_at_once <= 5);
        if (meanwhile == "remove" || meanwhile == "rename")
            QVERIFY(*filling);
        if (meanwhile == "collapse") {
            tree.view.expand(tree.folder());
            QCOMPARE(tree.view.model()->rowCount(tree.folder()), 1200);
        }
    }

    // What the filling tree stands on goes before its last part: the folder
    // itself, the file model, the window that owns both. Nothing is left to
    // show, and nothing is touched after its end.
    void fillingTreeLosesItsGround_data()
    {
        QTest::addColumn<QString>("gone");
        QTest::newRow("folder") << "folder";
        QTest::newRow("file model") << "model";
        QTest::newRow("window") << "window";
    }
    void fillingTreeLosesItsGround()
    {
        QFETCH(QString, gone);
        FillingDay tree;
        QVERIFY(!tree.firstPart().isEmpty());
        QVERIFY(tree.proxy->is_filling());
        if (gone == "folder") {
            std::shared_ptr<bool> filling = tree.fillingAtRemoval(tree.model->index(tree.tmp.path()));
            QVERIFY(QDir(tree.day).removeRecursively());
            QVERIFY(waitUntil([&] { return !tree.folder().isValid() && !tree.proxy->is_filling(); }, 10000));
            QVERIFY(*filling);
        } else if (gone == "model") {
            tree.model.reset();
            QVERIFY(!tree.proxy->is_filling());
            ostrel::test::spin(200);
            QCOMPARE(tree.proxy->rowCount(), 0);
        } else {
            // The window's end: its view, then its models, as the player frees them.
            tree.view.setModel(nullptr);
            tree.proxy.reset();
            tree.model.reset();
            ostrel::test::spin(200);
        }
    }

    // The same source set twice keeps the proxy's own links to it: its
    // rows follow the disk, and its end leaves the proxy empty, not
    // pointing at it.
    void sameSourceSetTwice()
    {
        QTemporaryDir tmp;
        auto model = std::make_unique<KWVideoFileSystemModel>();
        model->setRootPath(tmp.path());
        TreeProxyModel proxy;
        proxy.setSourceModel(model.get());
        proxy.setSourceModel(model.get());
        QVERIFY(QDir().mkpath(tmp.filePath("2024-05-01")));
        QVERIFY(waitUntil([&] { return proxy.rowCount(proxy.mapFromSource(model->index(tmp.path()))) == 1; }, 10000));
        model.reset();
        QVERIFY(proxy.sourceModel() == nullptr || proxy.sourceModel()->rowCount() == 0);
        QCOMPARE(proxy.rowCount(), 0);
    }
};

OSTREL_TEST(TestPlayerLists)
#include "tst_lists.moc"
