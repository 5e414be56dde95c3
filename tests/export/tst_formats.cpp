/*
 * Holds the export side to its fixed tables and wording: the format rows and their look-up by
 * display name, the codec and container read out of a web format name, and the French text that
 * goes with an error code. The data-driven tests get their rows from the method of the same name
 * ending in _data, which Qt Test runs first. The last test raises a real error box without a
 * parent and has a DialogAnswerer press its button.
 */
#include "downloads/export_error.h"
#include "export/ExportFormat.h"
#include "export/VideoFormat.h"
#include "support/DialogAnswerer.h"
#include "support/TestRegistry.h"

#include <QtTest>

class TestExportFormats : public QObject
{
    Q_OBJECT

private slots:
    void table_rows_in_order()
    {
        const QList<ExportFormat> &t = export_format_table();
        // A failing QCOMPARE returns from the test, so a table of another size stops here, before
        // the loop and t[3] index into it.
        QCOMPARE(t.size(), 5);
        const QStringList display{"H.264", "H.265", "MJPEG", "VP9", "RAW"};
        const QStringList encoder{"libx264", "hevc", "mjpeg", "vp9", "raw"};
        const QStringList extension{".mp4", ".mp4", ".avi", ".webm", ".ostrel"};
        const QStringList shortName{"H264", "H265", "MJPEG", "VP9", "RAW"};
        for (int i = 0; i < t.size(); ++i) {
            QCOMPARE(t[i].display_name, display[i]);
            QCOMPARE(t[i].encoder_name, encoder[i]);
            QCOMPARE(t[i].extension, extension[i]);
            QCOMPARE(t[i].short_name, shortName[i]);
        }
        QCOMPARE(export_format_by_display_name("VP9"), t[3]);
        QCOMPARE(export_format_by_display_name("vp9"), t[0]); // unknown: the H.264 row
    }

    void web_format_names_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("container");
        // Names ending in RAW are their own codec name, case kept, while the others give the part
        // before the underscore in lower case: H265_AVI becomes "h265" in "avi".
        QTest::newRow("H264RAW") << "H264RAW" << "H264RAW" << "mp4";
        QTest::newRow("H265RAW") << "H265RAW" << "H265RAW" << "mp4";
        QTest::newRow("MJPEGRAW") << "MJPEGRAW" << "MJPEGRAW" << "avi";
        QTest::newRow("H265_AVI") << "H265_AVI" << "h265" << "avi";
        QTest::newRow("H265_MP4") << "H265_MP4" << "h265" << "mp4";
        QTest::newRow("MJPEG") << "MJPEG" << "mjpeg" << "mjpeg";
        QTest::newRow("MPEG4") << "MPEG4" << "mpeg4" << "avi";
        QTest::newRow("MPEG4_AVI") << "MPEG4_AVI" << "mpeg4" << "avi";
        // A known codec with a suffix that has no container: the codec is still given, the
        // container is empty.
        QTest::newRow("MPEG4_MAC") << "MPEG4_MAC" << "mpeg4" << "";
        QTest::newRow("MPEG4_MP4") << "MPEG4_MP4" << "mpeg4" << "mp4";
        QTest::newRow("H264_AVI") << "H264_AVI" << "h264" << "avi";
        QTest::newRow("H264_MP4") << "H264_MP4" << "h264" << "mp4";
        // Matching is case-sensitive: "h264_mp4" gives two empty strings where H264_MP4 gives
        // "h264" and "mp4".
        QTest::newRow("lower case") << "h264_mp4" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }

    void web_format_names()
    {
        QFETCH(QString, format);
        QFETCH(QString, codec);
        QFETCH(QString, container);
        QCOMPARE(VideoFormat::codec_name(format), codec);
        QCOMPARE(VideoFormat::container_name(format), container);
    }

    void error_texts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Texts are compared character for character, so accents, spelling and a missing full stop
        // are all part of what is held fixed.
        QTest::newRow("-1") << -1 << QString::fromUtf8("Heure de début d'exportation introuvable.");
        QTest::newRow("-5") << -5 << QString::fromUtf8("Erreur d'initialisation de l'encodeur. #1");
        QTest::newRow("-9") << -9 << QString::fromUtf8("Le fichier d'export n'a pas pu être ouvert.");
        QTest::newRow("-10") << -10 << QString::fromUtf8("L'intervalle selectionnée ne contient pas de vidéo.");
        QTest::newRow("-19 no full stop") << -19 << QString::fromUtf8("REMUX : Echec de copie des paramêtres");
        QTest::newRow("-20 in English") << -20 << QString::fromUtf8("REMUX : Error lors de l'ouverture du fichier de sortie.");
        QTest::newRow("-21") << -21 << QString::fromUtf8("REMUX : Echec d'écriture de l'en-tete de sortie.");
        QTest::newRow("-24") << -24 << QString::fromUtf8("Erreur de suppression du fichier descripteur après archivage.");
        QTest::newRow("-34") << -34 << QString::fromUtf8("Arrêt de l'utilisateur.");
        // Zero, a positive code and -35 share the fallback text.
        QTest::newRow("0") << 0 << "Erreur inconnue.";
        QTest::newRow("1") << 1 << "Erreur inconnue.";
        QTest::newRow("-35") << -35 << "Erreur inconnue.";
        // Known although -35 is not, so the known codes are no unbroken range and a bounds test
        // could not replace the look-up.
        QTest::newRow("no rate") << -39
                                 << QString::fromUtf8("Cadence illisible : les heures des images de l'intervalle ne "
                                                      "permettent pas de les placer dans le temps.");
    }

    void error_texts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(export_error::error_message(code), text);
    }

    void error_box_without_parent()
    {
        ostrel::test::DialogAnswerer answerer;
        // Set up before the box is raised, so that the answer is ready even if error_parse() does
        // not return until the box closes.
        answerer.pressButton("OK");
        export_error presenter(nullptr);
        presenter.error_parse(-19);
        QVERIFY(answerer.waitForDialogs(1, 5000));
        const auto seen = answerer.last();
        QCOMPARE(seen.title, QString::fromUtf8("Erreur de paramétrage"));
        QCOMPARE(seen.text, QString::fromUtf8("REMUX : Echec de copie des paramêtres"));
        QCOMPARE(seen.buttons, QStringList({"OK"}));
    }
};

// The moc include below is needed because a Q_OBJECT class is declared in a .cpp.
OSTREL_TEST(TestExportFormats)
#include "tst_formats.moc"
