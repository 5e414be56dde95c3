// What the transmission page handed and what it did not, told apart at the
// server by digest: files dropped again after a cancel or a failure, the
// question of a second drop while photos convert, a Send pressed while its
// rows are still being listed, a kill in a large Send's first second, a
// photo without its end marker, and a clip resumed with its Send's profile.
#include "TransmissionPageFixture.h"
#include "WholeDays.h"
#include "transmission/WholeJpeg.h"

class TestTransmissionHanded : public TransmissionPageTest
{
    Q_OBJECT

private slots:
    void initTestCase() { start_server(); }
    void init() { new_home(); }
    void cleanup() { leave_home(); }

    // Three photos sent, and a fourth file that did not go: a clip whose
    // transcoding failed, then cancelled ("Annuler et supprimer les
    // transcodages"); a photo whose upload was cut by "Annuler et supprimer
    // les transmissions"; a MEDIUM photo the server refused (500). The same
    // files dropped again: one question names the three sent, the fourth
    // is offered and goes; by digest at the server, none of the three twice.
    void a_drop_again_after_a_cancel_or_a_failure_sends_what_did_not_go_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("transcodes cancelled") << "transcodes cancelled";
        QTest::newRow("transmissions cancelled") << "transmissions cancelled";
        QTest::newRow("MEDIUM upload refused") << "refused";
    }
    void a_drop_again_after_a_cancel_or_a_failure_sends_what_did_not_go()
    {
        QFETCH(QString, fault);
        const QString folder = m_own + "/DCIM";
        QStringList files = numbered_pictures(folder, fault == "transcodes cancelled" ? 3 : 4, 1600, 1200);
        QVERIFY(!files.isEmpty());
        if (fault == "transcodes cancelled") {
            QFile clip(folder + "/clip.mp4");
            QVERIFY(clip.open(QIODevice::WriteOnly));
            clip.write(QByteArray(4096, 'x'));
            clip.close();
            files << clip.fileName();
        }
        QList<HttpReply> replies = slow_acceptances(3, 0);
        if (fault == "transmissions cancelled")
            replies << HttpReply::stalled();
        else if (fault == "refused")
            replies << HttpReply::withStatus(500);
        m_server.script_uploads(replies);
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        if (fault == "refused")
            page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        type_destination(*page, m_server_text, kCode);
        drop_files(*page, files);
        QCOMPARE(page->get_send_widgets().size(), 4);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                if (!page->get_send_widgets().isEmpty() || m_server.upload_count() < 3)
                    return false;
                if (fault == "transcodes cancelled")
                    return page->transcode_failed_now() == QStringList({files.last()}) && page->transmit_queue().isEmpty();
                if (fault == "refused")
                    return page->transmit_failed_now().size() == 1;
                return m_server.upload_count() == 4;
            },
            ostrel::test::scaled(60000)));

        DialogAnswerer answerer;
        if (fault != "refused") {
            answerer.pressButton("Oui");
            if (fault == "transcodes cancelled")
                page->form().button_stop_transcode->click();
            else
                page->form().button_stop_transmit->click();
            QVERIFY(answerer.waitForDialogs(1));
        }
        m_server.script_uploads({}); // every upload answered from now on
        const int asked_before = int(answerer.seen().size());
        answerer.pressButton("Oui");
        drop_files(*page, files);
        QCOMPARE(page->get_send_widgets().size(), 4);
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(asked_before + 1));
        QCOMPARE(answerer.last().text,
                 QStringLiteral("3 fichier(s) de la liste déjà en file d'attente ou déjà transmis : ils ne sont pas "
                                "envoyés une seconde fois.\nTransmettre les 1 autre(s) ?"));
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                if (!idle(*page))
                    return false;
                // The clip fails again, as it would.
                return fault == "transcodes cancelled" ? page->transcode_failed_now() == QStringList({files.last()})
                                                       : m_server.upload_count() >= 5;
            },
            ostrel::test::scaled(60000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        QVERIFY(page->transmit_failed_now().isEmpty());
        const QStringList digests = sent_digests(m_server);
        if (fault == "transcodes cancelled") {
            QCOMPARE(digests.size(), 3);
            QCOMPARE(repeats(digests), 0);
        } else {
            // The fourth twice, the cut or refused upload and the one that
            // went; the three sent once each.
            QCOMPARE(digests.size(), 5);
            QCOMPARE(QSet<QString>(digests.cbegin(), digests.cend()).size(), 4);
            QCOMPARE(digests.last(), digests.at(3));
        }
        page->close();
    }

    // A MEDIUM Send of phone photos, dropped again while most still wait
    // for their conversion: the question counts them all (the converting,
    // the queued and the sent), and says nothing new is to go; each photo
    // reaches the server once.
    void the_second_drop_counts_the_photos_still_converting()
    {
        constexpr int kPhotos = 16;
        const QStringList photos = phone_photos(m_own + "/DCIM", kPhotos);
        QCOMPARE(photos.size(), kPhotos);
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        type_destination(*page, m_server_text, kCode);
        drop_files(*page, photos);
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() == kPhotos; },
                                        ostrel::test::scaled(5000)));
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() < kPhotos; },
                                        ostrel::test::scaled(60000)));
        DialogAnswerer answerer;
        answerer.pressButton("OK");
        drop_files(*page, photos);
        const int converting = page->pictures_to_convert();
        qInfo("photos still to convert at the second drop: %d of %d", converting, kPhotos);
        QVERIFY(converting > 0);
        // Its rows listed (a drop's lines past its first few come in slices).
        QVERIFY(ostrel::test::waitUntil([&] { return page->get_send_widgets().size() == kPhotos; },
                                        ostrel::test::scaled(5000)));
        QVERIFY(page->pictures_to_convert() > 0);
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(1));
        QCOMPARE(answerer.last().text,
                 QStringLiteral("%1 fichier(s) de la liste déjà en file d'attente ou déjà transmis : ils ne sont pas "
                                "envoyés une seconde fois.\nRien de nouveau à transmettre.")
                     .arg(kPhotos));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kPhotos; },
                                        ostrel::test::scaled(120000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        const QStringList digests = sent_digests(m_server);
        QCOMPARE(digests.size(), kPhotos);
        QCOMPARE(repeats(digests), 0);
        QVERIFY(page->transmit_failed_now().isEmpty());
        page->close();
    }
    // Send pressed while a drop's rows are still being listed (a card's
    // folder, its files one a line): the Send goes once they are all in,
    // with them; none is left behind in the list, each goes once.
    void a_send_pressed_while_rows_are_listed_takes_them_all_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("files dropped") << false;
        QTest::newRow("folder dropped") << true;
    }
    void a_send_pressed_while_rows_are_listed_takes_them_all()
    {
        QFETCH(bool, folder);
        constexpr int kPictures = 500;
        const QStringList pictures = camera_pictures(m_own + "/DCIM", kPictures);
        QCOMPARE(pictures.size(), kPictures);
        auto page = new_page();
        page->show();
        type_destination(*page, m_server_text, kCode);
        DialogAnswerer answerer;
        answerer.custom([](QWidget *widget) {
            if (auto *dialog = qobject_cast<KWFile_dialog *>(widget))
                dialog->accept();
        });
        drop_files(*page, folder ? QStringList({m_own + "/DCIM"}) : pictures);
        QVERIFY(page->get_send_widgets().size() < kPictures);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kPictures; },
                                        ostrel::test::scaled(120000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        QVERIFY(page->get_send_widgets().isEmpty());
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(sent.size(), kPictures);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kPictures);
        page->close();
    }

    // The program killed in the first second of a Send of a thousand small
    // photos, as its slices take the rows and the first photos go: every
    // file of the Send was on record before the first upload, so the next
    // page sends all that the server had not (the one in flight may go
    // twice), none twice else.
    void a_kill_in_a_large_sends_first_second_loses_no_file_data()
    {
        QTest::addColumn<bool>("at_first_upload");
        QTest::newRow("killed 500 ms after the press") << false;
        QTest::newRow("killed as the first photo reaches the server") << true;
    }
    void a_kill_in_a_large_sends_first_second_loses_no_file()
    {
        QFETCH(bool, at_first_upload);
        constexpr int kPictures = 1000;
        const QStringList pictures = camera_pictures(m_own + "/day", kPictures);
        QCOMPARE(pictures.size(), kPictures);
        QProcess program;
        start_page_once(program, pictures);
        QVERIFY2(ostrel::test::waitUntil([&] { return program.canReadLine() && program.readLine() == "pressed\n"; },
                                         ostrel::test::scaled(60000)),
                 program.readAllStandardError().right(3000).constData());
        if (at_first_upload)
            QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() >= 1; }, ostrel::test::scaled(60000)));
        else
            QTest::qWait(500);
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        const int before_kill = m_server.upload_count();
        qInfo("pictures sent before the kill: %d of %d", before_kill, kPictures);
        QVERIFY(before_kill < kPictures);

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere() && idle(*page); },
                                        ostrel::test::scaled(180000)));
        QVERIFY(page->transmit_failed_now().isEmpty());
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kPictures);
        QVERIFY2(repeats(sent) <= 1, qPrintable(QString::number(repeats(sent))));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A Send of many photos and, listed after them, a camera's own
    // recordings (a day folder's row, or the recordings' own rows), the
    // program killed long before the Send's slices reach them: as the first
    // photo reaches the server, or 500 ms after a press that came while the
    // photos' folder was still being made rows. All was on record from the
    // press, so the next page sends it: every photo (by digest) and every
    // recording (by its minute) reaches the server, none twice but the one
    // in flight.
    void a_kill_before_a_folders_turn_loses_none_of_it_data()
    {
        QTest::addColumn<bool>("photos_as_folder");
        QTest::addColumn<bool>("recordings_as_folder");
        QTest::newRow("photos as files, a day folder, killed at the first upload") << false << true;
        QTest::newRow("photos as files, recordings as files, killed at the first upload") << false << false;
        QTest::newRow("photos as a folder still listed, a day folder, killed 500 ms after the press") << true << true;
    }
    void a_kill_before_a_folders_turn_loses_none_of_it()
    {
        QFETCH(bool, photos_as_folder);
        QFETCH(bool, recordings_as_folder);
        constexpr int kPhotos = 600;
        constexpr int kMinutes = 20;
        const QStringList photos = numbered_pictures(m_own + "/DCIM", kPhotos, 160, 120, 80);
        QCOMPARE(photos.size(), kPhotos);
        const QString hour = m_own + "/rec/2024-03-15/100000/";
        QVERIFY(QDir().mkpath(hour));
        QStringList recordings;
        for (int m = 0; m < kMinutes; ++m) {
            const QString minute = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
            write_pair(hour + "1_20240315_10" + minute + "00", minute_times("2024031510" + minute, 2));
            recordings << hour + "1_20240315_10" + minute + "00.kwvideo";
        }
        QProcess program;
        const QStringList sent = (photos_as_folder ? QStringList({m_own + "/DCIM"}) : photos)
            + (recordings_as_folder ? QStringList({m_own + "/rec"}) : recordings);
        start_page_once(program, sent);
        QVERIFY2(ostrel::test::waitUntil([&] { return program.canReadLine() && program.readLine() == "pressed\n"; },
                                         ostrel::test::scaled(60000)),
                 program.readAllStandardError().right(3000).constData());
        if (photos_as_folder)
            QTest::qWait(500);
        else
            QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() >= 1; }, ostrel::test::scaled(60000)));
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        const int before_kill = m_server.upload_count();
        qInfo("files sent before the kill: %d of %d", before_kill, kPhotos + kMinutes);

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere() && idle(*page); },
                                        ostrel::test::scaled(180000)));
        QVERIFY(page->transmit_failed_now().isEmpty());
        QStringList received;
        for (const HttpRequest &r : m_server.uploads()) {
            const QByteArray picture = RecordImportServer::picture(r);
            received << (picture.isEmpty()
                             ? QStringLiteral("minute ") + QString::fromLatin1(RecordImportServer::field(r, "datetime"))
                             : QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex()));
        }
        const QSet<QString> distinct(received.cbegin(), received.cend());
        QCOMPARE(int(std::count_if(distinct.cbegin(), distinct.cend(),
                                   [](const QString &one) { return one.startsWith("minute "); })),
                 kMinutes);
        QCOMPARE(distinct.size(), kPhotos + kMinutes);
        QVERIFY2(repeats(received) <= 1, qPrintable(QString::number(repeats(received))));
        QVERIFY(QFile::exists(hour + "1_20240315_100000.kwvideo")); // the recordings stay
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A day folder given twice, in one Send or again once it was sent: each
    // recording reaches the server once, and the journal ends empty.
    void a_day_folder_given_twice_sends_each_recording_once_data()
    {
        QTest::addColumn<bool>("after_sent");
        QTest::newRow("twice in one Send") << false;
        QTest::newRow("again once it was sent") << true;
    }
    void a_day_folder_given_twice_sends_each_recording_once()
    {
        QFETCH(bool, after_sent);
        const QString hour = m_own + "/rec/2024-03-15/100000/";
        QVERIFY(QDir().mkpath(hour));
        const QStringList minutes{"20240315100000", "20240315100100", "20240315100200"};
        for (const QString &minute : minutes)
            write_pair(hour + "3_20240315_" + minute.mid(8, 6), minute_times(minute.left(12), 2));
        auto page = new_page();
        page->show();
        type_destination(*page, m_server_text, kCode);
        DialogAnswerer answerer;
        answerer.custom(accept_whole_days);
        answerer.custom(accept_whole_days);
        drop_files(*page, {m_own + "/rec"});
        if (after_sent) {
            page->form().pushButton_videoTranscode->click();
            QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= 3; },
                                            ostrel::test::scaled(30000)));
        }
        drop_files(*page, {m_own + "/rec"});
        QCOMPARE(page->get_send_widgets().size(), after_sent ? 1 : 2);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), minutes);
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A day folder's row not yet reached by its Send when the page closed
    // stays on record as the folder; the folder taken away before the next
    // page: that page says so in one box, sends nothing of it, and the
    // journal lets it go. The photos of the same Send all go.
    void a_folder_gone_before_its_turn_is_told_and_let_go()
    {
        constexpr int kPhotos = 300;
        const QStringList photos = camera_pictures(m_own + "/DCIM", kPhotos);
        QCOMPARE(photos.size(), kPhotos);
        const QString day = m_own + "/rec/2024-03-15";
        QVERIFY(QDir().mkpath(day + "/100000"));
        write_pair(day + "/100000/3_20240315_100000", minute_times("202403151000", 2));
        {
            m_server.script_uploads({HttpReply::stalled()});
            CentralWidget_RODavidadiz host;
            auto *page = new KW_Transcode_presentation(&host);
            host.set_page(page);
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            type_destination(*page, m_server_text, kCode);
            for (const QString &photo : photos)
                page->insert_into_transmit_list(photo);
            DialogAnswerer answerer;
            answerer.custom([](QWidget *widget) {
                if (auto *dialog = qobject_cast<KWFile_dialog *>(widget)) {
                    dialog->get_dialog_dates().first()->m_checkbox->setChecked(true);
                    dialog->accept();
                }
            });
            page->insert_into_transmit_list(m_own + "/rec");
            QCOMPARE(page->get_send_widgets().size(), kPhotos + 1);
            page->transcode_test_connection();
            // On record, the folder's row not reached yet (it is the last).
            QVERIFY(ostrel::test::waitUntil(
                [&] {
                    return page->rows_not_reached() > 0
                        && !KW_Transcode_log::json_folder_sends(KW_Transcode_log::folder_send_key(day)).isEmpty();
                },
                ostrel::test::scaled(30000)));
            host.close_page();
        }
        QVERIFY(KW_Transcode_log::flush(10000));
        QVERIFY(KW_Transcode_log::json_keys().contains(KW_Transcode_log::folder_send_key(day)));
        QVERIFY(QDir(m_own + "/rec").removeRecursively());

        m_server.script_uploads({});
        DialogAnswerer answerer;
        answerer.pressButton("OK");
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && answerer.count() >= 1; },
                                        ostrel::test::scaled(120000)));
        QCOMPARE(answerer.count(), 1);
        QVERIFY2(answerer.last().text.contains(day) && answerer.last().text.contains("rien n'est transmis"),
                 qPrintable(answerer.last().text));
        QVERIFY(sent_times(m_server, false).isEmpty());
        const QStringList sent = sent_times(m_server, true);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kPhotos);
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // Many cameras end their JPEGs without the end marker, every row there;
    // every viewer shows them. Such a photo is sent, not refused as damaged,
    // and what reaches the server decodes whole: as it stands with its
    // marker put back, or converted.
    void a_photo_without_its_end_marker_is_sent_whole_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QSize>("received");
        QTest::newRow("as it stands") << 1 << 0 << QSize(1600, 1200);
        QTest::newRow("turned right (6)") << 6 << 0 << QSize(1200, 1600);
        QTest::newRow("scaled profile") << 1 << 1 << QSize(1280, 960);
    }
    void a_photo_without_its_end_marker_is_sent_whole()
    {
        QFETCH(int, orientation);
        QFETCH(int, profile);
        QFETCH(QSize, received);
        const QString photo = m_own + "/IMG_20240315_101113.jpg";
        QVERIFY(make_tagged_jpeg(photo, orientation, QSize(1600, 1200)));
        QByteArray stored;
        {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            stored = file.readAll();
            QVERIFY(stored.endsWith("\xFF\xD9"));
            stored.chop(2);
            QVERIFY(file.resize(stored.size()));
        }
        auto page = new_page();
        page->show();
        page->form().ui_comboBox_profils_image->setCurrentIndex(profile);
        drop_files(*page, {photo});
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil(
            [&] { return idle(*page) && (m_server.upload_count() == 1 || !page->transmit_failed_now().isEmpty()); },
            ostrel::test::scaled(30000)));
        const QStringList failed = page->transmit_failed_now();
        QVERIFY2(failed.isEmpty(), qPrintable(failed.isEmpty() ? QString() : page->transmit_bar(failed.first())->format()));
        const QList<HttpRequest> uploads = m_server.uploads();
        QCOMPARE(uploads.size(), 1);
        const QByteArray sent = RecordImportServer::picture(uploads.first());
        QVERIFY(sent.endsWith("\xFF\xD9"));
        QCOMPARE(WholeJpeg::damage(sent), QString());
        QCOMPARE(QImage::fromData(sent).size(), received);
        if (orientation == 1 && profile == 0)
            QCOMPARE(sent, stored + "\xFF\xD9"); // the user's own bytes
        page->close();
    }

    // A clip whose Send chose the LOW profile, left on record mid-way: the
    // next page makes the rest of its minutes at LOW too, whatever its own
    // form shows (the original size), as a picture keeps its Send's profile.
    void a_resumed_clip_keeps_the_profile_of_its_send()
    {
        const QString clip = make_video(m_own + "/clip.mp4", 180, QDateTime({2024, 3, 15}, {10, 0, 0}));
        QVERIFY(!clip.isEmpty());
        {
            // The Send's page, closed as soon as its transcoding is on record.
            m_server.script_uploads({HttpReply::stalled()});
            CentralWidget_RODavidadiz host;
            auto *page = new KW_Transcode_presentation(&host);
            host.set_page(page);
            host.show();
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            page->form().ui_comboBox_profils_video->setCurrentIndex(3);
            type_destination(*page, m_server_text, kCode);
            page->insert_into_transmit_list(clip);
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return !page->transcode_queue().isEmpty(); },
                                            ostrel::test::scaled(20000)));
            host.close_page();
        }
        QVERIFY(KW_Transcode_log::flush(10000));
        QVERIFY(KW_Transcode_log::json_keys().contains(clip));
        for (const QString &minute : work_files(m_work, "*.kwvideo"))
            QFile::remove(minute); // made again by the resume

        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        QCOMPARE(page->form().ui_comboBox_profils_video->currentIndex(), 0);
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->transcode_queue().isEmpty() && !work_files(m_work, "*.kwvideo").isEmpty(); },
            ostrel::test::scaled(60000)));
        const QStringList minutes = work_files(m_work, "*.kwvideo");
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-f", "h264", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                                minutes.first()});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), QStringLiteral("640,480"));
        page->close();
    }
};

OSTREL_TEST(TestTransmissionHanded)
#include "tst_transmission_handed.moc"
