// The transmission page end to end, off screen, against a loopback HTTPS
// record import: files and folders dropped, destination typed or chosen,
// the send and its questions, both queues with their rows and titles,
// pictures converted and sent upright.
#include "TransmissionPageFixture.h"

class TestTransmissionPage : public TransmissionPageTest
{
    Q_OBJECT

private slots:
    void initTestCase() { start_server(); }
    void init() { new_home(); }
    void cleanup() { leave_home(); }

    void the_destination_is_chosen_from_the_deployment_list_or_typed_data()
    {
        QTest::addColumn<QByteArray>("configuration");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no configuration") << QByteArray() << QStringList();
        QTest::newRow("two servers") << QByteArray(R"({"kwserverlist":[{"name":"Nord","address":"127.0.0.2","port":"8443"},)"
                                                   R"({"name":"Sud","address":"127.0.0.3","port":"9443"}]})")
                                     << QStringList({"Nord", "Sud"});
    }
    void the_destination_is_chosen_from_the_deployment_list_or_typed()
    {
        QFETCH(QByteArray, configuration);
        QFETCH(QStringList, names);
        if (!configuration.isEmpty())
            QCOMPARE(Encrypt().encrypt_to_file(configuration, m_home->external("kwconfiguration.bin")), 1);
        auto page = new_page();
        page->show();
        const auto &ui = page->form();
        QStringList offered;
        for (int i = 0; i < ui.ui_comboBox_serveurs->count(); ++i)
            offered << ui.ui_comboBox_serveurs->itemText(i);
        QCOMPARE(offered, names);
        QCOMPARE(ui.ui_comboBox_serveurs->isEditable(), names.isEmpty());
        QCOMPARE(ui.txt_port->isVisible(), names.isEmpty());
        QCOMPARE(ui.label_7->isVisible(), names.isEmpty());
        QVERIFY(ui.txt_port->text().isEmpty());
        QVERIFY(!ui.button_pause_transmit->isVisible());
        QCOMPARE(titles(*page), QStringList({"Transcodages", "Transmissions"}));
        QCOMPARE(ui.pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
        QCOMPARE(ui.txt_transmit_code->maxLength(), 8);
        QStringList video, image;
        for (int i = 0; i < ui.ui_comboBox_profils_video->count(); ++i)
            video << ui.ui_comboBox_profils_video->itemText(i);
        for (int i = 0; i < ui.ui_comboBox_profils_image->count(); ++i)
            image << ui.ui_comboBox_profils_image->itemText(i);
        QCOMPARE(video, QStringList({"Qualité originale", "HIGH (1920x1080)", "MEDIUM (1280x960)", "LOW (640x480)"}));
        QCOMPARE(image, QStringList({"Qualité originale", "MEDIUM (1280x960)"}));
    }

    // What the form gives, what the pre-flight says and where the check goes.
    void the_send_checks_its_fields_before_asking_the_server_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("port_after");
        QTest::newRow("scheme and port") << "https://127.0.0.1:%1" << "" << kCode << "" << "127.0.0.1:%1" << "%1";
        QTest::newRow("port field") << "http://127.0.0.1" << "%1" << kCode << "" << "127.0.0.1" << "%1";
        QTest::newRow("no code") << "127.0.0.1:%1" << "" << "" << "Champs transmissions non renseigné." << "127.0.0.1:%1"
                                 << "%1";
        QTest::newRow("no server") << "" << "%1" << kCode << "Champs transmissions non renseigné." << "" << "443";
    }
    void the_send_checks_its_fields_before_asking_the_server()
    {
        QFETCH(QString, typed);
        QFETCH(QString, port);
        QFETCH(QString, code);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QFETCH(QString, port_after);
        const QString p = m_server.port();
        auto page = new_page();
        const QString picture = make_picture(m_own + "/photo.png", 32, 24, "PNG");
        DialogAnswerer answerer;

        // Nothing to send yet.
        answerer.accept();
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().title, QStringLiteral("Erreur"));
        QCOMPARE(answerer.last().text, QStringLiteral("Pas de fichier ou dossier selectionné."));

        page->insert_into_transmit_list(picture);
        type_destination(*page, QString(typed).replace("%1", p), code);
        page->form().txt_port->setText(QString(port).replace("%1", p));
        if (!error.isEmpty())
            answerer.accept();
        page->form().pushButton_videoTranscode->click();
        if (error.isEmpty()) {
            QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(20000)));
            QCOMPARE(m_server.upload_count(), 1);
            QCOMPARE(answerer.count(), 1);
        } else {
            QVERIFY(answerer.waitForDialogs(2, 20000));
            QCOMPARE(answerer.last().text, error);
            QCOMPARE(page->get_send_widgets().size(), 1); // nothing sent, nothing lost
            QCOMPARE(m_server.upload_count(), 0);
        }
        QCOMPARE(page->form().ui_comboBox_serveurs->currentText(), QString(shown).replace("%1", p));
        QCOMPARE(page->form().txt_port->text(), QString(port_after).replace("%1", p));
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        QCOMPARE(page->form().pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    }

    void a_refused_code_names_the_earliest_file()
    {
        m_server.set_key_code("ERROR");
        auto page = new_page();
        const QString late = make_picture(m_own + "/cam1_20240302_100000.jpg", 16, 16, "JPEG");
        const QString early = make_picture(m_own + "/cam1_20240301_090000.jpg", 16, 16, "JPEG");
        page->insert_into_transmit_list(late);
        page->insert_into_transmit_list(early);
        type_destination(*page, m_server_text, kCode);
        ostrel::test::LogCapture logs;
        DialogAnswerer answerer;
        answerer.accept();
        page->transcode_test_connection();
        QCOMPARE(page->form().pushButton_videoTranscode->text(), QStringLiteral("Chargement en cours ..."));
        QVERIFY(!page->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(answerer.waitForDialogs(1, 20000));
        QCOMPARE(answerer.last().title, QStringLiteral("Erreur"));
        QVERIFY2(answerer.last().text.startsWith("Fichier : cam1_20240301_090000.jpg<br><br>"),
                 qPrintable(answerer.last().text));
        QVERIFY(logs.contains("test connexion on date : 20240301090000"));
        QVERIFY(!logs.contains(kCode)); // the code is never logged
        QCOMPARE(page->get_send_widgets().size(), 2);
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());

        // A colon with no port after it: the dispatch finds no port.
        type_destination(*page, "127.0.0.1:", kCode);
        answerer.accept();
        page->transcode_data();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.last().text, QStringLiteral("Champs transmissions non renseignés."));
        QCOMPARE(page->get_send_widgets().size(), 2);
    }

    // The whole page as a user drives it: a drop of files and of a folder,
    // a typed server and code, a video profile, one press of the button.
    void dropped_videos_pictures_and_folders_are_transcoded_and_sent()
    {
        const QString video = make_video(m_own + "/clip one.mp4", 200, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        const QString png = make_picture(m_own + "/vue avant.png", 64, 48, "PNG");
        const QString named = make_picture(m_own + "/cam2_20240315_101112.jpg", 64, 48, "JPEG");
        const QString tiff = make_picture(m_own + "/scan.tiff", 64, 48, "TIFF");
        QVERIFY(!png.isEmpty() && !named.isEmpty() && !tiff.isEmpty());
        // A folder of pictures: its dialog offers them, ticked.
        const QString inside = make_picture(m_own + "/lot/vue avant.png", 40, 30, "PNG");
        QVERIFY(!inside.isEmpty());

        auto page = new_page();
        page->show();
        DialogAnswerer answerer;
        QStringList offered;
        answerer.custom([&](QWidget *widget) {
            if (auto *dialog = qobject_cast<KWFile_dialog *>(widget)) {
                offered << (dialog->get_images_checkbox() ? dialog->get_images_checkbox()->text() : QString());
                dialog->accept();
            }
        });
        drop_files(*page, {video, png, named, tiff, m_own + "/lot"});
        QCOMPARE(offered, QStringList({"1 images"}));
        QCOMPARE(page->get_send_widgets().size(), 5);
        QCOMPARE(page->get_list_title()->text(), QStringLiteral("Liste des fichiers ( 5 sélectionnés )"));
        QCOMPARE(page->get_send_widgets().at(0)->get_datetime_edit()->dateTime(), QDateTime({2024, 3, 15}, {10, 0, 30}));

        ostrel::test::LogCapture logs;
        type_destination(*page, m_server_text, kCode);
        page->form().ui_comboBox_profils_video->setCurrentIndex(3);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(20000)));
        QCOMPARE(page->get_list_title()->text(), QStringLiteral("Liste des fichiers"));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QCOMPARE(titles(*page), QStringList({"Transcodages", "Transmissions"}));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(answerer.count(), 1);

        // Four minutes, 10:00 to 10:03, each once; four pictures.
        QCOMPARE(sent_times(m_server, false),
                 QStringList({"20240315100000", "20240315100100", "20240315100200", "20240315100300"}));
        QStringList pictures = sent_times(m_server, true);
        QCOMPARE(pictures.size(), 4);
        QVERIFY(pictures.contains("20240315101112"));
        for (const HttpRequest &r : m_server.uploads())
            QCOMPARE(RecordImportServer::field(r, "key"), kCode.toUtf8());
        // Work files gone once sent, the user's files kept, the journal
        // empty; no work folder shows the code.
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
        QVERIFY(work_files(m_work, "*.jpeg").isEmpty());
        for (const QString &path : {video, png, named, tiff, inside})
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(!logs.contains(kCode));
        // Each upload keeps its row, shown, full and gray; the transcoding's
        // row went with its end.
        const QList<QProgressBar *> rows = page->form().ui_scrollAreaWidgetContents_transmit->findChildren<QProgressBar *>();
        QCOMPARE(rows.size(), 8);
        for (const QProgressBar *bar : rows) {
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->value(), 100);
            QCOMPARE(bar->styleSheet(), QStringLiteral("QProgressBar::chunk { background-color: gray; width: 20px; }"));
        }
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->form().ui_scrollAreaWidgetContents_transcode->findChildren<QProgressBar *>().isEmpty(); }, ostrel::test::scaled(5000)));
        QDirIterator folders(m_work, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (folders.hasNext())
            QVERIFY2(!folders.next().contains(kCode), qPrintable(folders.filePath()));
    }

    // A phone photo sent as the user sends it, the picture profile left at
    // its default "Qualité originale": the server gets it upright (a
    // portrait taller than wide), with no turn left for it to make. A
    // damaged Exif block turns nothing and still sends the picture as
    // stored. The sensor's left half is white.
    void a_phone_photo_is_sent_upright_with_the_default_profile_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("white"); // a point of the white half, as received
        QTest::addColumn<QPoint>("black");
        QTest::newRow("portrait, turned right (6)") << 6 << false << QSize(48, 64) << QPoint(24, 8) << QPoint(24, 56);
        QTest::newRow("portrait, turned left (8)") << 8 << false << QSize(48, 64) << QPoint(24, 56) << QPoint(24, 8);
        QTest::newRow("mirrored portrait (5)") << 5 << false << QSize(48, 64) << QPoint(24, 8) << QPoint(24, 56);
        QTest::newRow("half a turn (3)") << 3 << false << QSize(64, 48) << QPoint(56, 24) << QPoint(8, 24);
        QTest::newRow("damaged Exif block") << 6 << true << QSize(64, 48) << QPoint(8, 24) << QPoint(56, 24);
    }
    void a_phone_photo_is_sent_upright_with_the_default_profile()
    {
        QFETCH(int, orientation);
        QFETCH(bool, damaged);
        QFETCH(QSize, size);
        QFETCH(QPoint, white);
        QFETCH(QPoint, black);
        const QString photo = m_own + "/IMG_20240315_101112.jpg";
        QVERIFY(make_tagged_jpeg(photo, orientation));
        if (damaged) {
            // The Exif block's first entries said to lie past its end.
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray jpeg = file.readAll();
            const qsizetype tiff = jpeg.indexOf(QByteArray("II*\0", 4));
            QVERIFY(tiff > 0);
            jpeg.replace(tiff + 4, 4, QByteArray("\xF0\xFF\0\0", 4));
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(jpeg), jpeg.size());
        }
        auto page = new_page();
        page->show();
        QCOMPARE(page->form().ui_comboBox_profils_image->currentText(), QString::fromUtf8("Qualité originale"));
        drop_files(*page, {photo});
        QCOMPARE(page->get_send_widgets().size(), 1);
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 1; },
                                        ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        const QByteArray jpeg = RecordImportServer::picture(m_server.uploads().first());
        QVERIFY(!jpeg.isEmpty());
        QBuffer stored;
        stored.setData(jpeg);
        QImageReader reader(&stored, "jpeg");
        reader.setAutoTransform(false);
        const QImage received = reader.read();
        QCOMPARE(received.size(), size);
        QVERIFY(qGray(received.pixel(white)) > 200);
        QVERIFY(qGray(received.pixel(black)) < 60);
        QVERIFY(QFile::exists(photo)); // the user's photo stays as it was
        page->close();
    }

    // Photos as today's phones take them (48 and 200 MP), stored lying down
    // with orientation 6: sent upright at their own size with the default
    // profile, fitted with one that scales, and never held whole twice (the
    // scaling profile never holds them whole at all).
    void a_large_phone_photo_is_sent_upright_in_bounded_memory_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QSize>("received");
        QTest::addColumn<qint64>("most"); // the peak's growth, bytes
        const qint64 mb = 1024 * 1024;
        const auto once = [mb](const QSize &size) { return qint64(size.width()) * size.height() * 4 * 5 / 4 + 256 * mb; };
        QTest::newRow("48 MP, default profile") << QSize(6000, 8000) << 0 << QSize(8000, 6000) << once({6000, 8000});
        QTest::newRow("48 MP, scaled profile") << QSize(6000, 8000) << 1 << QSize(1280, 960) << 160 * mb;
        QTest::newRow("200 MP, default profile")
            << QSize(12240, 16320) << 0 << QSize(16320, 12240) << once({12240, 16320});
        QTest::newRow("200 MP, scaled profile") << QSize(12240, 16320) << 1 << QSize(1280, 960) << 160 * mb;
    }
    void a_large_phone_photo_is_sent_upright_in_bounded_memory()
    {
        QFETCH(QSize, stored);
        QFETCH(int, profile);
        QFETCH(QSize, received);
        QFETCH(qint64, most);
        const QString photo = m_own + "/IMG_20240315_101114.jpg";
        QVERIFY(make_tagged_jpeg(photo, 6, stored));
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(profile);
        drop_files(*page, {photo});
        type_destination(*page, m_server_text, kCode);
        const qint64 before = resident_bytes();
        QVERIFY(reset_peak());
        page->form().pushButton_videoTranscode->click();
        QVERIFY2(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 1; },
                                         ostrel::test::scaled(120000)),
                 qPrintable(page->transmit_queue().isEmpty() ? QString() : page->transmit_bar(photo)->format()));
        const qint64 growth = peak_bytes() - before;
        QVERIFY(page->transmit_failed_now().isEmpty());
        QBuffer sent;
        sent.setData(RecordImportServer::picture(m_server.uploads().first()));
        QImageReader reader(&sent, "jpeg");
        reader.setAutoTransform(false);
        QCOMPARE(reader.size(), received);
        // Looked at an eighth of its size: white above, black below.
        reader.setScaledSize(received / 8);
        const QImage seen = reader.read();
        QVERIFY(!seen.isNull());
        QVERIFY(qGray(seen.pixel(seen.width() / 2, seen.height() / 4)) > 200);
        QVERIFY(qGray(seen.pixel(seen.width() / 2, seen.height() * 3 / 4)) < 60);
        qInfo("peak memory growth while sending: %lld MB (bound %lld MB)", growth / (1024 * 1024), most / (1024 * 1024));
        // The sanitizer's own bookkeeping would be counted too.
        if (ostrel::test::kSlowdown == 1)
            QVERIFY2(growth < most, qPrintable(QString::number(growth)));
        page->close();
    }

    // A picture that cannot be decoded (damaged, empty, or too large to
    // decode within the reader's memory bound), with the default profile or
    // one that scales: no empty picture goes to the server as if it were the
    // photo; the row fails saying why, in French.
    void an_undecodable_picture_is_never_sent_empty_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("reason");
        for (int profile : {0, 1}) {
            const QByteArray p = profile == 0 ? " (default profile)" : " (scaled profile)";
            QTest::newRow("not a picture" + p) << "garbage" << profile << "image";
            QTest::newRow("empty file" + p) << "empty" << profile << "fichier vide";
            QTest::newRow("too large to decode" + p)
                << "huge" << profile << QString::fromUtf8("image trop grande (60000 × 60000 pixels");
            // An interrupted copy from a card: its header reads, its rows stop.
            QTest::newRow("cut to a third" + p)
                << "cut" << profile << QString::fromUtf8("image endommagée (fichier JPEG incomplet)");
        }
    }
    void an_undecodable_picture_is_never_sent_empty()
    {
        QFETCH(QString, kind);
        QFETCH(int, profile);
        QFETCH(QString, reason);
        const QString photo = m_own + "/IMG_20240315_101113.jpg";
        if (kind == "garbage") {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The marker's bytes and the text, without the literal's closing zero.
            const char start[] = "\xFF\xD8\xFF\xE0 not a picture";
            file.write(QByteArray(start, sizeof start - 1) + QByteArray(4000, 'x'));
        } else if (kind == "empty") {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == "cut") {
            QVERIFY(make_tagged_jpeg(photo, 1, QSize(1600, 1200)));
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(file.size() / 3));
        } else {
            // A small JPEG whose frame header says 60000 x 60000 pixels.
            QVERIFY(make_tagged_jpeg(photo, 1));
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray jpeg = file.readAll();
            const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
            QVERIFY(frame > 0);
            jpeg.replace(frame + 5, 4, QByteArray("\xEA\x60\xEA\x60", 4));
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(jpeg), jpeg.size());
        }
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(profile);
        drop_files(*page, {photo});
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && !page->transmit_failed_now().isEmpty(); },
                                        ostrel::test::scaled(30000)));
        QCOMPARE(page->transmit_failed_now(), QStringList{photo});
        QCOMPARE(m_server.upload_count(), 0);
        const QString told = page->transmit_bar(photo)->format();
        QVERIFY2(told.startsWith("[IMG_20240315_101113.jpg] - Image non transmise : ") && told.contains(reason)
                     && !told.contains("ERROR_IO_FILE"),
                 qPrintable(told));
        if (kind == "cut") {
            // Copied again whole from the card and dropped again: it was
            // never sent, so it goes, with no word of being sent already.
            QVERIFY(QFile::remove(photo));
            QVERIFY(make_tagged_jpeg(photo, 1, QSize(1600, 1200)));
            DialogAnswerer answerer;
            drop_files(*page, {photo});
            page->form().pushButton_videoTranscode->click();
            QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 1; },
                                            ostrel::test::scaled(30000)));
            QVERIFY(page->transmit_failed_now().isEmpty());
            for (const DialogAnswerer::Seen &seen : answerer.seen())
                QVERIFY2(seen.className != QLatin1String("QMessageBox"), qPrintable(seen.text));
        }
        page->close();
    }

    // A Send of hundreds of small pictures, as a phone's day gives them,
    // never holds the window: a 20 ms heartbeat of the GUI thread keeps
    // beating while every row becomes its job, each file once.
    void a_send_of_many_pictures_keeps_the_window_live_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("300 pictures") << 300;
        QTest::newRow("1000 pictures") << 1000;
    }
    void a_send_of_many_pictures_keeps_the_window_live()
    {
        QFETCH(int, count);
        const QStringList pictures = many_pictures(m_own + "/day", count);
        QCOMPARE(pictures.size(), count);
        // The first upload is held: the Send alone is measured.
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        QCOMPARE(page->get_send_widgets().size(), count);
        type_destination(*page, m_server_text, kCode);
        // The list laid out once its rows are in: the drop's, not the Send's.
        QTest::qWait(100);

        Heartbeat heartbeat;
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->get_send_widgets().isEmpty() && page->transmit_queue().size() == count; },
            ostrel::test::scaled(120000)));
        const qint64 longest = heartbeat.longest();
        const QStringList queued = page->transmit_queue();
        QCOMPARE(QSet<QString>(queued.cbegin(), queued.cend()).size(), count);
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        // Every job on record, in one journal that reads whole.
        QVERIFY(KW_Transcode_log::flush(10000));
        QCOMPARE(KW_Transcode_log::json_keys().size(), count);
        qInfo("longest gap of the GUI thread's heartbeat during the Send: %lld ms", longest);
        // Timing is the plain build's: a sanitizer slows every step.
        if (ostrel::test::kSlowdown == 1)
            QVERIFY2(longest < 250, qPrintable(QString::number(longest)));
        page->close();
    }

    // A drop of a thousand files from a file manager, and the same drop
    // again while its rows still come: the window goes on meanwhile, and
    // each file is listed once, in the drop's order.
    void a_drop_of_many_files_keeps_the_window_live()
    {
        constexpr int kCount = 1000;
        const QStringList pictures = many_pictures(m_own + "/day", kCount);
        QCOMPARE(pictures.size(), kCount);
        auto page = new_page();
        page->show();
        QTest::qWait(50);

        Heartbeat heartbeat;
        drop_files(*page, pictures);
        drop_files(*page, pictures);
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() >= kCount; },
                                        ostrel::test::scaled(60000)));
        const qint64 longest = heartbeat.longest();
        // Nothing more comes of the second drop.
        QTest::qWait(200);
        QStringList listed;
        for (const KWFile_presentation_widget *row : page->get_send_widgets())
            listed << row->get_fileinfo().absoluteFilePath();
        QCOMPARE(listed, pictures);
        QCOMPARE(page->get_send_fileinfos().size(), kCount);
        QCOMPARE(page->get_list_title()->text(), QStringLiteral("Liste des fichiers ( 1000 sélectionnés )"));
        qInfo("longest gap of the GUI thread's heartbeat during the drops: %lld ms", longest);
        // Timing is the plain build's: a sanitizer slows every step.
        if (ostrel::test::kSlowdown == 1)
            QVERIFY2(longest < 150, qPrintable(QString::number(longest)));
        page->close();
    }

    // The Send asked twice before the first is through (a double press that
    // got past the button, a check answered twice): each file goes once,
    // also while its picture is still being converted.
    void a_send_asked_twice_sends_each_file_once_data()
    {
        QTest::addColumn<int>("profile");
        QTest::newRow("default profile") << 0;
        QTest::newRow("scaled profile") << 1;
    }
    void a_send_asked_twice_sends_each_file_once()
    {
        QFETCH(int, profile);
        constexpr int kPictures = 40;
        QStringList pictures;
        for (int i = 0; i < kPictures; ++i)
            pictures << make_picture(m_own + "/day/cam1_20240315_1000" + QString::number(10 + i) + ".jpg", 64, 48,
                                     "JPEG");
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(profile);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        type_destination(*page, m_server_text, kCode);
        page->transcode_test_connection();
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kPictures; },
                                        ostrel::test::scaled(60000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(sent.size(), kPictures);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kPictures);
        QVERIFY(page->transmit_failed_now().isEmpty());
        page->close();
    }

    // A Send keeps the profile of its press: the user turning back to the
    // original size while its rows still go changes the next Send, not the
    // rest of this one (every picture of it arrives at MEDIUM).
    void a_send_keeps_the_profile_it_started_with()
    {
        // Enough rows that the Send's first slices cannot take them all,
        // on a fast machine too; the server holds the first upload, so the
        // queue shows what each became.
        constexpr int kPictures = 1200;
        const QStringList pictures = many_pictures(m_own + "/day", kPictures);
        QCOMPARE(pictures.size(), kPictures);
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        type_destination(*page, m_server_text, kCode);
        // Changed as soon as the first rows are taken, between two slices.
        int through = -1;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (page->pictures_to_convert() == 0)
                return;
            through = page->pictures_to_convert() + kPictures - int(page->get_send_widgets().size());
            page->form().ui_comboBox_profils_image->setCurrentIndex(0);
            watch.stop();
        });
        watch.start(0);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->get_send_widgets().isEmpty() && page->transmit_queue().size() == kPictures; },
            ostrel::test::scaled(120000)));
        qInfo("rows through the Send when the profile changed: %d of %d", through, kPictures);
        QVERIFY(through > 0 && through < kPictures);
        // Every one queued as its MEDIUM copy, none as it stands.
        const QStringList queued = page->transmit_queue();
        QCOMPARE(queued.size(), kPictures);
        int as_they_stand = 0;
        for (const QString &path : queued)
            if (!path.endsWith(QLatin1String("_1280x960.jpeg")))
                ++as_they_stand;
        QCOMPARE(as_they_stand, 0);
        page->close();
    }

    // What a Send goes with is read at its press: a profile or a code
    // changed while its check is asked (seconds, with a far server) is the
    // next Send's. Every picture arrives at MEDIUM, under the code checked.
    void a_send_keeps_what_its_press_read_while_its_check_is_asked_data()
    {
        QTest::addColumn<QString>("changed");
        QTest::newRow("profile changed") << "profile";
        QTest::newRow("code changed") << "code";
    }
    void a_send_keeps_what_its_press_read_while_its_check_is_asked()
    {
        QFETCH(QString, changed);
        constexpr int kPictures = 4;
        QStringList pictures;
        for (int i = 0; i < kPictures; ++i)
            pictures << make_picture(m_own + "/day/cam1_20240315_1000" + QString::number(10 + i) + ".jpg", 2000, 1500,
                                     "JPEG");
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        type_destination(*page, m_server_text, kCode);
        page->transcode_test_connection();
        // Before the event loop runs again: the check has not answered.
        if (changed == "profile")
            page->form().ui_comboBox_profils_image->setCurrentIndex(0);
        else
            page->form().txt_transmit_code->setText("OTHER_29");
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kPictures; },
                                        ostrel::test::scaled(60000)));
        const QList<HttpRequest> uploads = m_server.uploads();
        QCOMPARE(uploads.size(), kPictures);
        for (const HttpRequest &r : uploads) {
            QCOMPARE(QImage::fromData(RecordImportServer::picture(r)).size(), QSize(1280, 960));
            QCOMPARE(RecordImportServer::field(r, "key"), kCode.toUtf8());
        }
        page->close();
    }

    // The same folder dropped again while its Send still goes, with new
    // photos in it: one question for the drop, naming how many are already
    // queued or sent; those never reach the server twice (each picture told
    // apart by the time its name gives), the new ones go.
    void a_folder_dropped_again_mid_send_asks_once_and_sends_each_file_once()
    {
        constexpr int kFirst = 200;
        constexpr int kNew = 20;
        const QString folder = m_own + "/DCIM";
        QCOMPARE(camera_pictures(folder, kFirst).size(), kFirst);
        // A server slow to answer: the first Send still goes at the second drop.
        m_server.script_uploads(slow_acceptances(kFirst + kNew, 20));
        auto page = new_page();
        page->show();
        type_destination(*page, m_server_text, kCode);
        DialogAnswerer answerer;
        // The folder's dialog lists its pictures, at each drop.
        const auto list_pictures = [&](QWidget *widget) {
            if (auto *dialog = qobject_cast<KWFile_dialog *>(widget))
                dialog->accept();
        };
        answerer.custom(list_pictures);
        drop_files(*page, {folder});
        // Listed in slices past its first rows.
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() == kFirst; },
                                        ostrel::test::scaled(10000)));
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty() && m_server.upload_count() >= 10; },
                                        ostrel::test::scaled(60000)));
        QVERIFY(m_server.upload_count() < kFirst);
        QCOMPARE(camera_pictures(folder, kNew, QTime(11, 0)).size(), kNew);
        answerer.custom(list_pictures);
        answerer.pressButton("Oui");
        drop_files(*page, {folder});
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() == kFirst + kNew; },
                                        ostrel::test::scaled(10000)));
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kFirst + kNew; },
                                        ostrel::test::scaled(120000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        QStringList questions;
        for (const DialogAnswerer::Seen &seen : answerer.seen())
            if (seen.className == QLatin1String("QMessageBox"))
                questions << seen.text;
        QCOMPARE(questions, QStringList({QStringLiteral("%1 fichier(s) de la liste déjà en file d'attente ou déjà "
                                                        "transmis : ils ne sont pas envoyés une seconde fois.\n"
                                                        "Transmettre les %2 autre(s) ?")
                                             .arg(kFirst)
                                             .arg(kNew)}));
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(sent.size(), kFirst + kNew);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kFirst + kNew);
        QVERIFY(page->transmit_failed_now().isEmpty());
        page->close();
    }

    // The server restarted during a Send of 150 pictures: its port refuses
    // every connection for a minute, then it is back on the same port. No
    // row fails: the queue waits, its head row saying so, with one log line
    // when the server goes and one when it is back, tries again by itself
    // at a capped back-off and goes on once it answers; every picture
    // reaches the server once.
    void a_server_restart_pauses_the_queue_instead_of_failing_it()
    {
        constexpr int kPictures = 150;
        constexpr int kDownMs = 60000;
        const QStringList pictures = camera_pictures(m_own + "/day", kPictures);
        QCOMPARE(pictures.size(), kPictures);
        auto page = new_page();
        type_destination(*page, m_server_text, kCode);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() >= 20; }, ostrel::test::scaled(60000)));

        ostrel::test::LogCapture logs;
        const quint16 port = m_server.http.port();
        m_server.stop();
        QElapsedTimer down;
        down.start();
        QVERIFY(ostrel::test::waitUntil([&] { return page->waiting_for_server(); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_queue().size() > 0);
        QVERIFY(ostrel::test::waitUntil([&] { return down.elapsed() >= kDownMs; }, kDownMs + 1000));
        // Nothing failed meanwhile: the head row says why the queue waits.
        QVERIFY(page->transmit_failed_now().isEmpty());
        QVERIFY(page->waiting_for_server());
        QProgressBar *head = page->transmit_bar(page->transmit_queue().first());
        QVERIFY(head);
        QVERIFY2(head->format().contains("Serveur injoignable : transmissions en attente"), qPrintable(head->format()));
        const int tries = logs.count("KW_Transmitter :: display error :: message");
        QVERIFY(m_server.start_again(port));

        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); },
                                        ostrel::test::scaled(2 * KW_Transcode_presentation::kServerRetryMaxMs + 60000)));
        QVERIFY(!page->waiting_for_server());
        QVERIFY(page->transmit_failed_now().isEmpty() && page->transmit_errors().isEmpty());
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kPictures);
        // The one in flight at the stop may have reached the server unanswered.
        QVERIFY2(sent.size() <= kPictures + 1, qPrintable(QString::number(sent.size())));
        QCOMPARE(logs.count("server unreachable: the transmissions wait"), 1);
        QCOMPARE(logs.count("server answers again"), 1);
        // Tried at a back-off up to its cap, not at once again and again.
        qInfo("tries while the server was down: %d", tries);
        QVERIFY2(tries <= 2 + kDownMs / 1000 / 4, qPrintable(QString::number(tries)));
        page->close();
    }

    // A server behind a gateway, restarted: the gateway answers 502 or 503
    // (to the uploader's check, or to an upload) until it is back. Nothing
    // of the request was taken, so no row fails: the queue waits as for a
    // refused connection and goes on by itself, each picture sent once.
    void a_gateway_answering_for_a_restarting_server_pauses_the_queue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("upload");
        QTest::newRow("502 to the check") << 502 << false;
        QTest::newRow("503 to an upload") << 503 << true;
    }
    void a_gateway_answering_for_a_restarting_server_pauses_the_queue()
    {
        QFETCH(int, status);
        QFETCH(bool, upload);
        constexpr int kPictures = 12;
        constexpr int kRefusals = 3;
        const QStringList pictures = camera_pictures(m_own + "/day", kPictures);
        QCOMPARE(pictures.size(), kPictures);
        auto page = new_page();
        type_destination(*page, m_server_text, kCode);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        ostrel::test::LogCapture logs;
        bool waited = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { waited = waited || page->waiting_for_server(); });
        watch.start(5);
        if (upload)
            m_server.script_uploads(QList<HttpReply>(kRefusals, HttpReply::withStatus(status)));
        page->transcode_test_connection();
        if (!upload) {
            // Past the page's own check: the uploaders' meet the gateway.
            QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() >= 2; }, ostrel::test::scaled(30000)));
            m_server.http.on("POST", "/cgi-bin/kwapictrl", HttpReply::withStatus(status), kRefusals);
        }
        // Idle with every row sent, or with rows failed.
        QVERIFY(ostrel::test::waitUntil(
            [&] { return idle(*page) && (m_server.upload_count() >= kPictures || !page->transmit_failed_now().isEmpty()); },
            ostrel::test::scaled(60000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        QVERIFY(waited);
        QVERIFY(page->transmit_failed_now().isEmpty() && page->transmit_errors().isEmpty());
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kPictures);
        // The refused uploads reached the gateway's log only.
        QCOMPARE(sent.size(), kPictures + (upload ? kRefusals : 0));
        QCOMPARE(logs.count("server unreachable: the transmissions wait"), 1);
        QCOMPARE(logs.count("server answers again"), 1);
        page->close();
    }

    // With a scaling profile a row stays in the send list until its picture
    // is converted: one the user removes meanwhile is not sent, and no work
    // copy of it is left behind.
    void a_row_removed_while_its_picture_waits_is_not_sent()
    {
        constexpr int kPictures = 40;
        QStringList pictures;
        for (int i = 0; i < kPictures; ++i)
            pictures << make_picture(m_own + "/day/cam1_20240315_1000" + QString::number(10 + i) + ".jpg", 2000, 1500,
                                     "JPEG");
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        type_destination(*page, m_server_text, kCode);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() < kPictures; },
                                        ostrel::test::scaled(30000)));
        const QString removed = pictures.last();
        const auto listed = [&] {
            for (KWFile_presentation_widget *row : page->get_send_widgets())
                if (row->get_fileinfo().absoluteFilePath() == removed)
                    return true;
            return false;
        };
        QVERIFY(listed()); // still waiting for its conversion
        page->delete_kwfile_presentation(removed);
        QVERIFY(!listed());
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kPictures - 1; },
                                        ostrel::test::scaled(60000)));
        QTest::qWait(300); // the removed one's upload would have begun by now
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(sent.size(), kPictures - 1);
        for (const QString &time : sent)
            QVERIFY2(!time.contains("100049"), qPrintable(time));
        QVERIFY(work_files(m_work, "cam1_20240315_100049*").isEmpty());
        page->close();
    }

    // A hovered explorer item stays legible: its text against both ends of
    // the hover background has at least the usual 4.5:1 contrast.
    void hovered_explorer_items_stay_legible()
    {
        auto page = new_page();
        const QString sheet = page->form().treeView->styleSheet();
        const QRegularExpressionMatch rule =
            QRegularExpression("QTreeView::item:hover\\s*\\{([^}]*)\\}").match(sheet);
        QVERIFY2(rule.hasMatch(), qPrintable(sheet));
        const QRegularExpressionMatch text = QRegularExpression("(?:^|;|\\s)color:\\s*([^;]+);").match(rule.captured(1));
        const QColor ink(text.hasMatch() ? text.captured(1).trimmed()
                                         : QRegularExpression("QTreeView\\s*\\{[^}]*color:\\s*([^;]+);")
                                               .match(sheet)
                                               .captured(1)
                                               .trimmed());
        QVERIFY(ink.isValid());
        const auto luminance = [](const QColor &c) {
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        QRegularExpressionMatchIterator stops = QRegularExpression("stop:\\s*[0-9.]+\\s+(#[0-9a-fA-F]{6})").globalMatch(rule.captured(1));
        int seen = 0;
        while (stops.hasNext()) {
            const QColor background(stops.next().captured(1));
            const double a = luminance(ink) + 0.05;
            const double b = luminance(background) + 0.05;
            QVERIFY2(qMax(a, b) / qMin(a, b) >= 4.5, qPrintable(ink.name() + " on " + background.name()));
            ++seen;
        }
        QVERIFY(seen >= 1);
    }

    // A folder of own recordings by day: the day ticked and its camera
    // chosen in the dialog become a folder row, whose send uploads that
    // camera's minutes of the period, and nothing of the other camera.
    void a_ticked_day_sends_its_camera_within_the_period()
    {
        const QString hour = m_own + "/rec/2024-03-15/100000/";
        QVERIFY(QDir().mkpath(hour));
        write_pair(hour + "3_20240315_100000", minute_times("202403151000", 2));
        write_pair(hour + "3_20240315_100100", minute_times("202403151001", 2));
        write_pair(hour + "4_20240315_100000", minute_times("202403151000", 2));
        auto page = new_page();
        page->show();
        DialogAnswerer answerer;
        QString period;
        answerer.custom([&](QWidget *widget) {
            auto *dialog = qobject_cast<KWFile_dialog *>(widget);
            if (!dialog || dialog->get_dialog_dates().size() != 1)
                return;
            KWDialog_date *day = dialog->get_dialog_dates().first();
            day->m_checkbox->setChecked(true);
            day->m_camera_combobox->setCurrentText("3");
            dialog->combobox_camera_text_changed("3"); // the period of camera 3 even when it was shown first
            period = day->m_start_time->time().toString("HHmmss") + "-" + day->m_end_time->time().toString("HHmmss");
            dialog->accept();
        });
        drop_files(*page, {m_own + "/rec"});
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(period, QStringLiteral("100000-100101"));
        QCOMPARE(page->get_send_widgets().size(), 1);
        QCOMPARE(page->get_send_widgets().first()->get_camera(), QStringLiteral("3"));
        QCOMPARE(page->get_send_widgets().first()->get_first_timestamp(), QStringLiteral("20240315100000"));

        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100"}));
        QVERIFY(QFile::exists(hour + "3_20240315_100000.kwvideo")); // the recordings stay
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
    }

    // Two pictures of one name from two folders, both converted for the
    // same destination: two uploads of their own, neither overwriting.
    void pictures_of_one_name_are_converted_apart()
    {
        const QString first = make_picture(m_own + "/a/photo.png", 80, 60, "PNG");
        const QString second = make_picture(m_own + "/b/photo.png", 80, 60, "PNG");
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        type_destination(*page, m_server_text, kCode);
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        page->insert_into_transmit_list(first);
        page->insert_into_transmit_list(second);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() == 2; }, ostrel::test::scaled(20000)));
        const QStringList converted = work_files(m_work, "*.jpeg");
        QCOMPARE(converted.size(), 2);
        QCOMPARE(QFileInfo(converted.at(0)).fileName(), QFileInfo(converted.at(1)).fileName());
        QCOMPARE(QImage(page->transmit_queue().at(0)).size(), QSize(1280, 960));
        QCOMPARE(QImage(page->transmit_queue().at(1)).size(), QSize(1280, 960));
        QVERIFY(page->transmit_queue().at(0) != page->transmit_queue().at(1));
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions en cours (2)"));
        page->close();
    }

    // Questions answered as a user would: a file sent twice, then both
    // cancellations.
    void the_duplicate_and_cancel_questions_are_answered()
    {
        const QString video = make_video(m_own + "/long.mp4", 200, QDateTime({2024, 3, 15}, {9, 0, 0}));
        const QString picture = make_picture(m_own + "/photo.png", 32, 24, "PNG");
        m_server.script_uploads({HttpReply::stalled(), HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        type_destination(*page, m_server_text, kCode);
        page->insert_into_transmit_list(picture);
        page->insert_into_transmit_list(video);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));

        // Sent again with a new file: asked once; "Non" sends nothing and
        // keeps the rows.
        DialogAnswerer answerer;
        answerer.pressButton("Non");
        const QString other = make_picture(m_own + "/other.png", 32, 24, "PNG");
        page->insert_into_transmit_list(picture);
        page->insert_into_transmit_list(other);
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().title, QStringLiteral("Attention"));
        QCOMPARE(answerer.last().text,
                 QStringLiteral("1 fichier(s) de la liste déjà en file d'attente ou déjà transmis : ils ne sont pas "
                                "envoyés une seconde fois.\nTransmettre les 1 autre(s) ?"));
        QCOMPARE(answerer.last().buttons, QStringList({"Oui", "Non"}));
        QCOMPARE(page->get_send_widgets().size(), 2);
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        // Nothing new: said, and the row already sent leaves the list.
        page->delete_kwfile_presentation(other);
        answerer.pressButton("OK");
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(2));
        QCOMPARE(answerer.last().text,
                 QStringLiteral("1 fichier(s) de la liste déjà en file d'attente ou déjà transmis : ils ne sont pas "
                                "envoyés une seconde fois.\nRien de nouveau à transmettre."));
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(5000)));
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        QCOMPARE(m_server.upload_count(), 1);

        // Cancelling: "Non" leaves everything, "Oui" empties the panel.
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() >= 2; }, ostrel::test::scaled(60000)));
        answerer.pressButton("Non");
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(3));
        QCOMPARE(answerer.last().text, QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transmissions ?"));
        QVERIFY(page->transmit_queue().size() >= 2);
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(60000)));
        const QStringList minutes = work_files(m_work, "*.kwvideo");
        QVERIFY(!minutes.isEmpty());
        answerer.pressButton("Oui");
        page->form().button_stop_transmit->click();
        QVERIFY(answerer.waitForDialogs(4));
        QVERIFY(page->transmit_queue().isEmpty());
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions"));
        QCOMPARE(page->form().button_stop_transmit->text(), QStringLiteral("Annuler et supprimer les transmissions"));
        // No row left; only the trailing spacer, kept by the layout.
        QCOMPARE(page->form().layout_progress_transmit->count(), 1);
        QCOMPARE(page->form().layout_progress_transmit->itemAt(0), static_cast<QLayoutItem *>(page->form().spacer_transmit));
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty()); // minutes of the work folder deleted
        QVERIFY(work_files(m_work, "*.kwseek").isEmpty());
        QVERIFY(QFile::exists(picture) && QFile::exists(video)); // the user's own never
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());

        // The transcoding side, with a file queued behind a running one.
        const QString second = make_video(m_own + "/second.mp4", 200, QDateTime({2024, 3, 15}, {11, 0, 0}));
        const QString third = make_video(m_own + "/third.mp4", 200, QDateTime({2024, 3, 15}, {12, 0, 0}));
        QString a = second, b = third;
        page->transcode_file(a, "127.0.0.1", m_server.port(), kCode, QDateTime());
        page->transcode_file(b, "127.0.0.1", m_server.port(), kCode, QDateTime());
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages en cours (2)"));
        answerer.pressButton("Oui");
        page->form().button_stop_transcode->click();
        QVERIFY(answerer.waitForDialogs(5));
        QCOMPARE(answerer.last().text, QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transcodages ?"));
        QVERIFY(page->transcode_queue().isEmpty());
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages"));
        // No row left; only the trailing spacer, kept by the layout.
        QCOMPARE(page->form().layout_progress_transcode->count(), 1);
        QCOMPARE(page->form().layout_progress_transcode->itemAt(0), static_cast<QLayoutItem *>(page->form().spacer_transcode));
        QVERIFY(QFile::exists(second) && QFile::exists(third));
        // The same file can be sent again at once.
        page->transcode_file(a, "127.0.0.1", m_server.port(), kCode, QDateTime());
        QCOMPARE(page->transcode_queue(), QStringList({second}));
        page->close();
    }

    // Only a file's own extension makes it a picture: a video in a folder
    // named like one is transcoded and sent minute by minute, and its
    // journal entry lasts until its last minute is sent.
    void a_video_in_a_folder_named_like_a_picture_goes_as_video()
    {
        const QString video = make_video(m_own + "/Export.jpg/clip.mp4", 70, QDateTime({2024, 3, 15}, {10, 0, 0}));
        QVERIFY(!video.isEmpty());
        auto page = new_page();
        type_destination(*page, m_server_text, kCode);
        page->insert_into_transmit_list(video);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100"}));
        QVERIFY(sent_times(m_server, true).isEmpty());
        for (const HttpRequest &r : m_server.uploads())
            QVERIFY(!r.body.contains("Content-Type: image/jpeg"));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
    }

    // "Annuler et supprimer les transmissions" removes what the page made
    // for them: pairs of failed jobs, converted picture copies, half-written
    // pairs; the user's files stay. Enter answers "Non".
    void cancelling_removes_the_pages_own_work_files()
    {
        const QString picture = make_picture(m_own + "/scan.png", 64, 48, "PNG");
        QVERIFY(!picture.isEmpty());
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, "/src.mp4");
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3));
        const QString own = m_own + "/1_20240315_100600";
        write_pair(own, minute_times("202403151006", 3));
        // What a stopped transcoding left behind.
        for (const QString &left : {folder + "/.1_20240315_100700.kwvideo.part", folder + "/.1_20240315_100700.kwseek.part"}) {
            QFile file(left);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})"),
                                 HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})"), HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        type_destination(*page, m_server_text, kCode);
        page->transmit_data("/src.mp4", base, "127.0.0.1", m_server.port(), kCode, QString());
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        // As the page's own flows leave them: nothing is transcoded for these.
        KW_Transcode_log::json_set_video_transcoding("/src.mp4", 0);
        KW_Transcode_log::json_set_video_transcoding(own, 0);
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        page->convert_jpeg(picture, picture, QString(), page->form().ui_comboBox_profils_image->currentText());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_errors().size() == 2; }, ostrel::test::scaled(30000)));
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 3; }, ostrel::test::scaled(30000)));
        const QStringList copies = work_files(m_work, "*.jpeg");
        QCOMPARE(copies.size(), 1);

        DialogAnswerer answerer;
        answerer.custom([](QWidget *box) { QTest::keyClick(box, Qt::Key_Return); });
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().text, QStringLiteral("Souhaitez-vous vraiment annuler et supprimer les transmissions ?"));
        QCOMPARE(page->transmit_errors().size(), 2);
        QVERIFY(QFile::exists(base + ".kwvideo") && QFile::exists(copies.first()));

        answerer.pressButton("Oui");
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(2));
        QVERIFY(page->transmit_queue().isEmpty() && page->transmit_errors().isEmpty());
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
        QVERIFY(work_files(m_work, "*.kwseek").isEmpty());
        QVERIFY(work_files(m_work, "*.jpeg").isEmpty());
        QVERIFY(work_files(m_work, "*.part").isEmpty());
        QVERIFY(QFile::exists(own + ".kwvideo") && QFile::exists(own + ".kwseek") && QFile::exists(picture));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // "Annuler et supprimer les transmissions" while a MEDIUM Send's photos
    // still wait for their conversion cancels them too: none is sent after
    // the answer, none is left on record for the next page to send, no copy
    // stays; their rows stay in the send list, for a Send of their own.
    void a_cancel_while_pictures_wait_for_conversion_sends_none_of_them()
    {
        constexpr int kPictures = 30;
        QStringList pictures;
        for (int i = 0; i < kPictures; ++i)
            pictures << make_picture(m_own + "/day/cam1_20240315_1000" + QString::number(10 + i) + ".jpg", 2000, 1500,
                                     "JPEG");
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        for (const QString &picture : std::as_const(pictures))
            page->insert_into_transmit_list(picture);
        type_destination(*page, m_server_text, kCode);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1 && page->pictures_to_convert() > 2; },
                                        ostrel::test::scaled(30000)));
        DialogAnswerer answerer;
        answerer.pressButton("Oui");
        page->stop_transmit();
        QVERIFY(answerer.waitForDialogs(1));
        QVERIFY(ostrel::test::waitUntil([&] { return page->pictures_to_convert() == 0; }, ostrel::test::scaled(30000)));
        QTest::qWait(300); // a copy queued after the cancel would be at the server by now
        QCOMPARE(m_server.upload_count(), 1);
        QVERIFY(page->transmit_queue().isEmpty());
        QVERIFY(KW_Transcode_log::flush(10000));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(work_files(m_work, "*.jpeg").isEmpty());
        QVERIFY(!page->get_send_widgets().isEmpty());
        page->close();
    }

    // Closing never waits on a worker: one stuck in its input (a pipe that
    // never delivers) is told to stop and goes once it has ended.
    void closing_never_waits_on_a_worker()
    {
        const QString input = m_own + "/stuck.mp4";
        QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
        auto page = new_page();
        QString path = input;
        page->transcode_file(path, "127.0.0.1", m_server.port(), kCode, QDateTime({2024, 3, 15}, {10, 0, 0}));
        const QPointer<KW_Transcode> worker = page->transcoder(input);
        QVERIFY(worker);
        QVERIFY(ostrel::test::waitUntil([&] { return worker->isRunning(); }, ostrel::test::scaled(10000)));
        QElapsedTimer closing;
        closing.start();
        page->close();
        QVERIFY2(closing.elapsed() < ostrel::test::scaled(5000), qPrintable(QString::number(closing.elapsed())));
        QVERIFY(worker && worker->isRunning());
        // The pipe gives its reader something at last: the worker ends and
        // is deleted by itself.
        const QByteArray fifo = QFile::encodeName(input);
        std::thread writer([fifo] {
            const int fd = ::open(fifo.constData(), O_WRONLY); // once the worker reads
            if (fd >= 0) {
                (void)!::write(fd, "not a video", 11);
                ::close(fd);
            }
        });
        const bool ended = ostrel::test::waitUntil([&] { return worker.isNull(); }, ostrel::test::scaled(30000));
        // A writer still waiting for its reader is let go.
        const int unblock = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (unblock >= 0)
            ::close(unblock);
        QVERIFY(ended);
    }

    // An upload never answered fails through the watchdog (shortened here), gets
    // "Recommencer", and goes out when retried; a broken video fails its
    // transcoding and lets the next file start.
    void failed_jobs_are_retried_from_their_row_data()
    {
        QTest::addColumn<bool>("all_at_once");
        QTest::newRow("from its row") << false;
        QTest::newRow("every failed row in one action") << true;
    }
    void failed_jobs_are_retried_from_their_row()
    {
        QFETCH(bool, all_at_once);
        const QString picture = make_picture(m_own + "/photo.jpg", 32, 24, "JPEG");
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(1000), 1);
        page->transmit_jpeg_data(picture, picture, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_errors() == QStringList({picture}); }, ostrel::test::scaled(30000)));
        QCOMPARE(m_server.upload_count(), 1); // received whole, never answered: not posted again
        QProgressBar *bar = page->transmit_bar(picture);
        QCOMPARE(bar->styleSheet(), kFailedStyle);
        QPushButton *retry = retry_button(bar);
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Recommencer"));
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions"));
        QVERIFY(KW_Transcode_log::json_keys().contains(picture)); // kept for a retry
        QCOMPARE(page->transmit_failed_now(), QStringList({picture}));

        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0); // the retry is not raced by the watchdog
        if (all_at_once)
            page->form().button_retry_transmit->click();
        else
            retry->click();
        // Back in the queue: no longer failed now (the failure stays listed).
        QVERIFY(page->transmit_failed_now().isEmpty());
        QCOMPARE(page->transmit_errors(), QStringList({picture}));
        QCOMPARE(bar->format(), QStringLiteral("Transfert en attente ...  [photo.jpg]"));
        QCOMPARE(bar->styleSheet(), kRetriedStyle);
        QVERIFY(ostrel::test::waitUntil([&] { return !retry_button(bar); }, ostrel::test::scaled(5000)));
        QVERIFY2(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty(); }, ostrel::test::scaled(20000)),
                 qPrintable(bar->format() + " " + QString::number(m_server.upload_count())));
        QCOMPARE(bar->value(), 100);
        QCOMPARE(m_server.upload_count(), 2);
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());

        const QString broken = m_own + "/broken.mp4";
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        const QString good = make_video(m_own + "/good.mp4", 20, QDateTime({2024, 3, 15}, {8, 0, 0}));
        QString a = broken, b = good;
        page->transcode_file(a, "127.0.0.1", m_server.port(), kCode, QDateTime());
        page->transcode_file(b, "127.0.0.1", m_server.port(), kCode, QDateTime());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors() == QStringList({broken}); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(60000)));
        QProgressBar *failed = page->transcode_bar(broken);
        QCOMPARE(failed->styleSheet(), kFailedStyle);
        QVERIFY2(failed->format().startsWith("[" + broken + "] Erreur - "), qPrintable(failed->format()));
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages"));
        QVERIFY(KW_Transcode_log::json_is_transcoding(broken));
        QVERIFY(ostrel::test::waitUntil([&] { return sent_times(m_server, false).size() == 1; }, ostrel::test::scaled(20000)));

        // Retried, it fails again: listed twice, and the row still offers it.
        retry_button(failed)->click();
        QCOMPARE(failed->format(), QStringLiteral("Transcodage en attente ...  [broken.mp4]"));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors().size() == 2; }, ostrel::test::scaled(20000)));
        QVERIFY(retry_button(failed));
        page->close();
    }

    // "Failed now" holds the rows that wait for a click, nothing else: a row
    // retried from its button leaves it, "Tout recommencer" empties it, and a
    // retried row that fails again is back in it once.
    void a_retry_takes_its_rows_out_of_failed_now()
    {
        QStringList pictures;
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            pictures << make_picture(m_own + "/" + name, 32, 24, "JPEG");
        const HttpReply refused = HttpReply::html("<html><body>Internal error</body></html>", 500);
        m_server.script_uploads({refused, refused, refused});
        auto page = new_page();
        for (const QString &picture : std::as_const(pictures))
            page->transmit_jpeg_data(picture, picture, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_failed_now().size() == 3 && idle(*page); },
                                        ostrel::test::scaled(30000)));
        QCOMPARE(page->transmit_failed_now(), pictures);

        retry_button(page->transmit_bar(pictures.at(1)))->click();
        QCOMPARE(page->transmit_failed_now(), QStringList({pictures.at(0), pictures.at(2)}));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 4; },
                                        ostrel::test::scaled(20000)));
        QCOMPARE(page->transmit_failed_now(), QStringList({pictures.at(0), pictures.at(2)}));

        // The first of the two is refused again.
        m_server.script_uploads({refused});
        page->form().button_retry_transmit->click();
        QVERIFY(page->transmit_failed_now().isEmpty());
        QCOMPARE(page->transmit_queue(), QStringList({pictures.at(0), pictures.at(2)}));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() == 6; },
                                        ostrel::test::scaled(20000)));
        QCOMPARE(page->transmit_failed_now(), QStringList({pictures.at(0)}));
        QVERIFY(retry_button(page->transmit_bar(pictures.at(0))));
        QVERIFY(!retry_button(page->transmit_bar(pictures.at(2))));
        // Every failure stays listed: three, then the one again.
        QCOMPARE(page->transmit_errors().size(), 4);
        page->close();
    }

    // A clip that cannot be transcoded (under a second) fails once with its
    // reason; the pages opened after keep it failed, with its reason and
    // "Recommencer", instead of running it again to fail again; a retry
    // runs it, and the user's removal takes it from the journal.
    void a_failed_clip_stays_failed_over_page_opens()
    {
        ostrel::test::VideoRecipe recipe;
        recipe.width = 96;
        recipe.height = 64;
        recipe.frames = 15; // 0.6 s at 25 pictures a second
        recipe.container = QStringLiteral("mp4");
        const QString clip = m_own + "/brief.mp4";
        QVERIFY(QFile::copy(ostrel::test::MediaFixtures::instance().video(recipe), clip));
        const QString reason = QString::fromUtf8("Vidéo trop courte (moins d'une seconde).");
        const QString failed_text = "[" + clip + "] Erreur - " + reason;
        ostrel::test::LogCapture logs;
        const QString ran = "[ERROR] RODavidadiz :: run :: failed to get duration";
        {
            auto page = new_page();
            QString input = clip;
            page->transcode_file(input, "127.0.0.1", m_server.port(), kCode, QDateTime());
            QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors() == QStringList({clip}); },
                                            ostrel::test::scaled(20000)));
            QCOMPARE(page->transcode_bar(clip)->format(), failed_text);
            page->close();
        }
        for (int open = 0; open < 2; ++open) {
            auto page = new_page();
            QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors() == QStringList({clip}); },
                                            ostrel::test::scaled(20000)));
            QProgressBar *bar = page->transcode_bar(clip);
            QCOMPARE(bar->format(), failed_text);
            QCOMPARE(bar->styleSheet(), kFailedStyle);
            QVERIFY(retry_button(bar));
            QVERIFY(page->transcode_queue().isEmpty());
            ostrel::test::spin(ostrel::test::scaled(300));
            QCOMPARE(logs.count(ran), 1);
            if (open == 1) {
                // Tried again by the user: run once more, failed with its reason.
                retry_button(bar)->click();
                QVERIFY(ostrel::test::waitUntil([&] { return logs.count(ran) == 2 && page->transcode_queue().isEmpty(); },
                                                ostrel::test::scaled(20000)));
                QCOMPARE(bar->format(), failed_text);
                QCOMPARE(KW_Transcode_log::json_transcode_failure(clip), reason);
                // Removed by the user: the journal lets it go.
                DialogAnswerer answerer;
                answerer.pressButton("Oui");
                page->stop_transcode();
                QVERIFY(!KW_Transcode_log::json_keys().contains(clip));
            }
            page->close();
        }
        QCOMPARE(m_server.upload_count(), 0);
    }

    // A day folder sends the row's camera within its period; any other
    // folder everything in it, each file by its kind.
    void folders_send_the_camera_of_the_period_or_everything()
    {
        const QString hour = m_own + "/rec/2024-03-15/100000/";
        QVERIFY(QDir().mkpath(hour));
        const QStringList names = {"3_20240315_100000", "3_20240315_104500", "3_20240315_113000", "4_20240315_104000"};
        for (const QString &name : names)
            write_pair(hour + name, minute_times("20240315" + name.right(6).left(4), 1));
        write_pair(hour + "3_20240315_105000", minute_times("202403151050", 1));
        QFile::remove(hour + "3_20240315_105000.kwseek"); // without its index: never sent
        const QString alarm = make_picture(hour + "3_alarm_20240315_104600.jpg", 16, 16, "JPEG");
        const QString misc = m_own + "/misc/";
        QVERIFY(QDir().mkpath(misc));
        write_pair(misc + "1_20240101_000000", minute_times("202401010000", 1));
        const QString upper = make_picture(misc + "PHOTO.JPG", 16, 16, "JPEG");
        const QString clip = make_video(misc + "clip.mp4", 5, QDateTime({2024, 1, 1}, {7, 0, 0}));

        auto page = new_page();
        page->transcode_dir(m_own + "/rec/2024-03-15", "127.0.0.1", "1", kCode, "3", "20240315103000",
                            "20240315113000");
        QStringList sent = KW_Transcode_log::json_keys();
        QCOMPARE(sent, QStringList({hour + "3_20240315_100000", hour + "3_20240315_104500", alarm}));
        page->transcode_dir(m_own + "/misc", "127.0.0.1", "1", kCode, QString(), QString(), QString());
        QCOMPARE(page->transcode_queue(), QStringList({clip}));
        // The file's time, kept as an instant.
        const QString start = KW_Transcode_log::json_transmission_params(clip).value("datetime");
        QCOMPARE(KW_Transcode_log::read_start(start), QDateTime({2024, 1, 1}, {7, 0, 0}));
        QVERIFY2(start.endsWith('Z') || start.contains('+') || start.lastIndexOf('-') > 10, qPrintable(start));
        sent = KW_Transcode_log::json_keys();
        QVERIFY(sent.contains(misc + "1_20240101_000000") && sent.contains(upper));
        QVERIFY(!KW_Transcode_log::json_is_transcoding(misc + "1_20240101_000000"));
        page->close();
    }

    // One source sent to two servers while the first is slow to answer:
    // each gets every minute once, whatever the other accepted meanwhile.
    void one_source_reaches_each_of_two_servers()
    {
        RecordImportServer second;
        QVERIFY(second.start());
        const QString video = make_video(m_own + "/clip.mp4", 150, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        m_server.script_uploads(slow_acceptances(3, 1500));
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(20000), 0);
        QString first = video;
        page->transcode_file(first, "127.0.0.1", m_server.port(), kCode, QDateTime());
        // The first server's minutes made and queued, the first one out and
        // not yet answered.
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->transcode_queue().isEmpty() && m_server.upload_count() >= 1; }, ostrel::test::scaled(60000)));
        QVERIFY(page->transmit_queue().size() >= 2);
        QString again = video;
        page->transcode_file(again, "127.0.0.1", second.port(), kCode, QDateTime());
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        const QStringList minutes{"20240315100000", "20240315100100", "20240315100200"};
        QCOMPARE(sent_times(m_server, false), minutes);
        QCOMPARE(sent_times(second, false), minutes);
        for (const HttpRequest &r : second.uploads())
            QVERIFY(!RecordImportServer::field(r, "sha").isEmpty());
        // Every row says its minute went to its server.
        const QList<QProgressBar *> rows = page->form().ui_scrollAreaWidgetContents_transmit->findChildren<QProgressBar *>();
        QCOMPARE(rows.size(), 6);
        for (const QProgressBar *bar : rows)
            QVERIFY2(!bar->format().contains("déjà reçu") && !bar->format().contains(" - 0.00 octets en "),
                     qPrintable(bar->format()));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // The same file asked for a second server while its run for the first
    // is under way or still queued: a job of its own, every minute to each
    // server, and the journal keeps the source until both are done. So does
    // an own recording sent to two servers while the first upload waits.
    void a_second_server_asked_while_the_first_is_at_work_gets_every_minute_data()
    {
        QTest::addColumn<bool>("behind_another");
        QTest::newRow("first server's run under way") << false;
        QTest::newRow("first server's run queued") << true;
    }

    void a_second_server_asked_while_the_first_is_at_work_gets_every_minute()
    {
        QFETCH(bool, behind_another);
        RecordImportServer second;
        QVERIFY(second.start());
        const QString video = make_video(m_own + "/clip.mp4", 150, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 3));
        m_server.script_uploads(slow_acceptances(2, 800));
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(20000), 0);
        if (behind_another) {
            QString before = make_video(m_own + "/before.mp4", 60, QDateTime({2024, 3, 15}, {8, 0, 0}));
            page->transcode_file(before, "127.0.0.1", m_server.port(), kCode, QDateTime());
        }
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QString first = video, again = video;
        page->transcode_file(first, "127.0.0.1", m_server.port(), kCode, QDateTime());
        page->transcode_file(again, "127.0.0.1", second.port(), kCode, QDateTime());
        page->transmit_data(own, own, "127.0.0.1", second.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(own, 0); // as the send does for an own recording
        QCOMPARE(page->transcode_queue().count(video), 2);
        QCOMPARE(page->transmit_queue().count(own + ".kwvideo"), 2);
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages en cours (%1)").arg(behind_another ? 3 : 2));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        const QStringList minutes{"20240315100000", "20240315100100", "20240315100200"};
        const QStringList own_minutes{"20240315110000"};
        QCOMPARE(sent_times(second, false), own_minutes + minutes);
        const QStringList at_first = sent_times(m_server, false);
        for (const QString &minute : minutes + own_minutes)
            QCOMPARE(at_first.count(minute), 1);
        QVERIFY2(KW_Transcode_log::json_keys().isEmpty(), qPrintable(KW_Transcode_log::json_keys().join(' ')));
        QVERIFY(QFile::exists(own + ".kwvideo")); // the user's own never deleted
        page->close();
    }
};

OSTREL_TEST(TestTransmissionPage)
#include "tst_transmission_page.moc"
