#include "PipedMinute.h"
#include "WorkingFiles.h"
#include "export/RawExport.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


// Raw copies of one range made at once into one folder (two players, the
// same range asked twice).
class TestRawCopiesTogether : public QObject
{
    Q_OBJECT
    // The download journal a copy keeps is this test's, never the user's.
    ostrel::test::TempHome m_home;

private slots:
    // Two raw copies of one range into one folder at once: the file the
    // other copy named first, while this one was copying it, is this copy
    // done when it holds the same bytes; other bytes there are never
    // replaced, and this copy fails.
    void a_file_named_by_another_copy_meanwhile_data()
    {
        QTest::addColumn<bool>("same_bytes");
        QTest::newRow("the same bytes") << true;
        QTest::newRow("other bytes") << false;
    }
    void a_file_named_by_another_copy_meanwhile()
    {
        QFETCH(bool, same_bytes);
        QTemporaryDir source;
        QTemporaryDir out;
        // A pipe stands for the data file: the copy holds its working file
        // open until the test writes the file's end.
        ostrel::test::PipedMinute minute(source.path());
        QVERIFY(minute.ok());
        const QString video = minute.video();
        const QByteArray block(1000, 'v');
        QVERIFY(minute.write(block));

        RawExport exporter;
        const QString target_folder = ostrel::test::PipedMinute::copy_folder(out.path());
        const QString target = target_folder + "/1_20240501_120000.kwvideo";
        QSignalSpy errors(&exporter, &RawExport::error);
        const bool inside = minute.start_copy(exporter, out.path(), block.size());
        // The other copy names the whole file first.
        const QByteArray other = same_bytes ? block + block : QByteArray(2000, 'o');
        {
            QFile named(target);
            QVERIFY(named.open(QIODevice::WriteOnly) && named.write(other) == other.size());
        }
        QVERIFY(minute.write(block));
        minute.end();
        QVERIFY(exporter.wait(20000));
        QVERIFY(inside);
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), same_bytes ? 0 : 1);
        QCOMPARE(exporter.failed_copies(), same_bytes ? QStringList() : QStringList{video});
        QFile named(target);
        QVERIFY(named.open(QIODevice::ReadOnly));
        QCOMPARE(named.readAll(), other);
        QVERIFY(working_files(target).isEmpty());
        QVERIFY(QFile::exists(target_folder + "/1_20240501_120000.kwseek"));
    }
};

OSTREL_TEST(TestRawCopiesTogether)
#include "tst_raw_copies_together.moc"
