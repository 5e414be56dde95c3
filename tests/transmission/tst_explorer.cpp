/*
 * Tests the file explorer's model and proxy on real files in temporary folders, and the widget
 * that turns a drop into lines of text. The source model loads a folder and the names are read
 * through the proxy above it, so the filtering of both counts. Drops skip the window system: a
 * hand-made event goes straight to the handler and a signal spy gathers the lines.
 */
#include "transmission_pages/KW_drop_enable.h"
#include "transmission_pages/Kw_transcode_presentation_model.h"

#include "tests/support/TestEnv.h"
#include "tests/support/TestRegistry.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// The parent folder must exist already. A failed check returns from this helper only, so the test
// is marked failed but goes on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// The names the explorer shows in `folder`, once the model has read it.
QStringList shown_names(Kw_transcode_presentation_model &model, Kw_transcode_presentation_treeproxy_model &proxy,
                        const QString &folder)
{
    const QModelIndex source = model.index(folder);
    model.fetchMore(source);
    // The folder is read on another thread and its rows arrive through the event loop. An empty
    // folder never gets a row, so it would use up the whole wait.
    ostrel::test::waitUntil([&] { return model.rowCount(source) > 0 && !model.canFetchMore(source); }, 10000);
    ostrel::test::spin(100);
    const QModelIndex parent = proxy.mapFromSource(source);
    QStringList names;
    for (int row = 0; row < proxy.rowCount(parent); ++row)
        names << proxy.index(row, 0, parent).data().toString();
    // Capitals sort first, so A2.MP4 comes before a.kwvideo in the expected lists.
    names.sort();
    return names;
}

struct DropZone : KW_drop_enable
{
    using KW_drop_enable::dropEvent;
};

// The event only points at `data`, which stays the caller's and must outlive this call.
QStringList drop(QMimeData *data)
{
    DropZone zone;
    QSignalSpy lines(&zone, &KW_drop_enable::drop_event);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    zone.dropEvent(&event);
    QStringList emitted;
    for (const QList<QVariant> &args : lines)
        emitted << args.first().toString();
    return emitted;
}

} // namespace

class TestExplorer : public QObject
{
    Q_OBJECT

private slots:
    // a.kwseek and c.txt match no pattern; b-thumb.jpg matches *.jpg and is still left out. The
    // folder sub matches none but is shown. The file system must tell case apart, or the two
    // thumbnails would be one file.
    void the_explorer_shows_videos_recordings_and_pictures_only()
    {
        QTemporaryDir dir;
        for (const char *name : {"a.mp4", "A2.MP4", "a.kwseek", "a.kwvideo", "b-thumb.jpg", "b-THUMB.jpg", "c.txt",
                                 "d.png"})
            touch(dir.filePath(name));
        QVERIFY(QDir(dir.path()).mkdir("sub"));

        Kw_transcode_presentation_model model;
        model.setNameFilters({"*.mov", "*.mp4", "*.kwvideo", "*.jpg", "*.png"});
        // Otherwise files that match no pattern would stay listed, only greyed out.
        model.setNameFilterDisables(false);
        model.setRootPath(dir.path());
        Kw_transcode_presentation_treeproxy_model proxy;
        proxy.setSourceModel(&model);
        // Name filters ignore case; the index and thumbnail tests do not.
        QCOMPARE(shown_names(model, proxy, dir.path()),
                 QStringList({"A2.MP4", "a.kwvideo", "a.mp4", "b-THUMB.jpg", "d.png", "sub"}));
    }

    void a_name_twice_in_a_day_folder_shows_once()
    {
        QTemporaryDir dir;
        const QString day = dir.filePath("2024-03-15");
        QVERIFY(QDir().mkpath(day + "/100000"));
        touch(day + "/1_20240315_100000.kwvideo");
        touch(day + "/100000/1_20240315_100000.kwvideo");
        touch(day + "/2_20240315_100000.kwvideo");
        Kw_transcode_presentation_model model;
        model.setRootPath(dir.path());
        Kw_transcode_presentation_treeproxy_model proxy;
        proxy.setSourceModel(&model);
        // The hour folder loaded too, so the second copy is known.
        const QStringList hour = shown_names(model, proxy, day + "/100000");
        // With both lists joined, a count of 1 means one copy over the two folders. The hour
        // folder shows its own, so the copy left out is the day folder's.
        const QStringList shown = shown_names(model, proxy, day) + hour;
        QCOMPARE(shown.count("1_20240315_100000.kwvideo"), 1);
        QCOMPARE(shown.count("2_20240315_100000.kwvideo"), 1);
        QVERIFY(shown.contains("100000"));
        // Outside a day folder twins are not looked for.
        QCOMPARE(hour, QStringList({"1_20240315_100000.kwvideo"}));
    }

    // setData answers true and signals once, yet the role reads back invalid: whoever needs the
    // tick must keep it on hearing the signal.
    void check_marks_are_announced_not_stored()
    {
        QTemporaryDir dir;
        touch(dir.filePath("a.mp4"));
        Kw_transcode_presentation_model model;
        model.setRootPath(dir.path());
        const QModelIndex index = model.index(dir.filePath("a.mp4"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.setData(index, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!model.data(index, Qt::CheckStateRole).isValid());
        QVERIFY(!model.data(QModelIndex()).isValid());
    }

    void drops_give_one_line_per_file_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("file urls, blanks percent-encoded")
            << QString() << QStringList({"file:///home/u/a%20b.mp4", "file:///home/u/c.png"})
            << QStringList({"file:///home/u/a b.mp4", "file:///home/u/c.png"});
        QTest::newRow("one line of text") << "file:///home/u/a.mp4" << QStringList()
                                          << QStringList({"file:///home/u/a.mp4"});
        // The line feed at the end leaves a third, empty line, which is emitted too.
        QTest::newRow("lines of text, each ended") << "file:///a.mp4\nfile:///b.mp4\n" << QStringList()
                                                   << QStringList({"file:///a.mp4", "file:///b.mp4", ""});
        QTest::newRow("plain text") << "/home/u/a.mp4" << QStringList() << QStringList({"/home/u/a.mp4"});
    }

    void drops_give_one_line_per_file()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, lines);
        QMimeData data;
        if (!urls.isEmpty()) {
            QList<QUrl> list;
            // Parsed as encoded, so %20 stands for a blank and not for a literal percent sign.
            for (const QString &url : urls)
                list << QUrl::fromEncoded(url.toLatin1());
            data.setUrls(list);
        } else {
            data.setText(text);
        }
        QCOMPARE(drop(&data), lines);
    }
};

OSTREL_TEST(TestExplorer)
#include "tst_explorer.moc"
