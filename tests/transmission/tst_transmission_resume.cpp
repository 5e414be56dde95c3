// The transmission page and its journal: the page closed and opened again,
// the program killed and resumed, one page at a time on the journal, a
// journal damaged, unreadable or not written.
#include "TransmissionPageFixture.h"

class TestTransmissionResume : public TransmissionPageTest
{
    Q_OBJECT

    // `count` pictures made under the profile, on record as a Send of them
    // leaves them: each waits to be sent as it is. Them, once on disk; none
    // when they could not all be made or recorded.
    QStringList pictures_on_record(int count)
    {
        const QStringList pictures = many_pictures(m_own + "/day", count);
        if (pictures.size() != count)
            return {};
        KW_Transcode_log::hold_writes();
        for (const QString &picture : std::as_const(pictures)) {
            KW_Transcode_log::json_add_video_file(picture, picture, "127.0.0.1", m_server.port(), kCode, QString());
            KW_Transcode_log::json_set_video_transcoding(picture, 0);
        }
        KW_Transcode_log::release_writes();
        return KW_Transcode_log::flush(10000) ? pictures : QStringList();
    }

    // A phone's day of 12 MP photos, made once for the suite (outside the
    // tests' homes, as a card's folder is).
    QStringList phone_day(int count)
    {
        if (!m_photos_dir) {
            m_photos_dir = std::make_unique<QTemporaryDir>();
            m_photos = phone_photos(m_photos_dir->path() + "/DCIM", count);
        }
        return m_photos.size() == count ? m_photos : QStringList();
    }
    std::unique_ptr<QTemporaryDir> m_photos_dir;
    QStringList m_photos;

private slots:
    void initTestCase() { start_server(); }
    void init() { new_home(); }
    void cleanup() { leave_home(); }

    // The tab closed while a file is transcoded and its minutes wait: the
    // threads end, the journal stays, and the next page finishes the work
    // without sending an accepted minute twice.
    void a_page_closed_mid_work_is_resumed_by_the_next()
    {
        const QString video = make_video(m_own + "/clip.mp4", 200, QDateTime({2024, 3, 15}, {10, 0, 30}));
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"), HttpReply::stalled()});
        {
            CentralWidget_RODavidadiz host;
            auto *page = new KW_Transcode_presentation(&host);
            host.set_page(page);
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            type_destination(*page, m_server_text, kCode);
            page->insert_into_transmit_list(video);
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 2; }, ostrel::test::scaled(60000)));
            host.close_page();
            QVERIFY(page->transmit_queue().size() >= 1); // nothing forgotten by the close
            // Nothing new starts on a closed page, whatever arrives late.
            const QStringList queued = page->transmit_queue();
            page->transmit_jpeg_data(video, video, "127.0.0.1", m_server.port(), kCode, QString());
            QString again = video;
            page->transcode_file(again, "127.0.0.1", m_server.port(), kCode, QDateTime());
            page->transcode_data();
            QCOMPARE(page->transmit_queue(), queued);
        }
        QVERIFY(KW_Transcode_log::json_keys().contains(video));

        // Opened again at once: the journal is taken once the closed page's
        // workers are gone, and the work resumed then.
        auto page = new_page();
        // Its sources taken up from the next turn of the event loop on.
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere() && !page->resuming(); },
                                        ostrel::test::scaled(20000)));
        QCOMPARE(page->transcode_queue().size() + page->transmit_queue().size() > 0, true);
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty());
        // 10:00 answered, 10:01 never answered, so sent again; then the rest.
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100", "20240315100100",
                                                           "20240315100200", "20240315100300"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        QVERIFY(work_files(m_work, "*.kwvideo").isEmpty());
    }

    // A page opened with a thousand pictures still on record (a phone's
    // day sent, the program quit before the server took them) never holds
    // the window: a 20 ms heartbeat of the GUI thread keeps beating while
    // every source becomes its job again, each once.
    void a_resume_of_many_pictures_keeps_the_window_live_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("300 pictures") << 300;
        QTest::newRow("1000 pictures") << 1000;
    }
    void a_resume_of_many_pictures_keeps_the_window_live()
    {
        QFETCH(int, count);
        const QStringList pictures = pictures_on_record(count);
        QCOMPARE(pictures.size(), count);
        // The first upload is held: the resume alone is measured.
        m_server.script_uploads({HttpReply::stalled()});

        Heartbeat heartbeat;
        std::unique_ptr<KW_Transcode_presentation> page;
        // Opened and shown from the event loop, as the tab is; the resume
        // is measured from there.
        QTimer::singleShot(0, [&] {
            page = std::make_unique<KW_Transcode_presentation>();
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            page->show();
            heartbeat.restart();
        });
        QVERIFY(ostrel::test::waitUntil([&] { return page && !page->resuming(); }, ostrel::test::scaled(120000)));
        const qint64 longest = heartbeat.longest();
        const QStringList queued = page->transmit_queue();
        QCOMPARE(queued.size(), count);
        QCOMPARE(QSet<QString>(queued.cbegin(), queued.cend()).size(), count);
        QVERIFY(KW_Transcode_log::flush(10000));
        QCOMPARE(KW_Transcode_log::json_keys().size(), count);
        qInfo("longest gap of the GUI thread's heartbeat during the resume: %lld ms", longest);
        // Timing is the plain build's: a sanitizer slows every step.
        if (ostrel::test::kSlowdown == 1)
            QVERIFY2(longest < 150, qPrintable(QString::number(longest)));
        page->close();
    }

    // The tab closed half way through the resume of a thousand pictures,
    // and opened again: the next page takes up every one, each once, and
    // the closed page's hold of the journal's rewrites went with it.
    void a_page_closed_mid_resume_is_resumed_whole_by_the_next()
    {
        constexpr int kCount = 1000;
        const QStringList pictures = pictures_on_record(kCount);
        QCOMPARE(pictures.size(), kCount);
        // Nothing is accepted: every picture stays on record.
        m_server.script_uploads({HttpReply::stalled()});
        {
            CentralWidget_RODavidadiz host;
            auto *page = new KW_Transcode_presentation(&host);
            host.set_page(page);
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() >= 10; },
                                            ostrel::test::scaled(60000)));
            QVERIFY(page->resuming());
            host.close_page();
            QVERIFY(!page->resuming());
        }
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere() && !page->resuming(); },
                                        ostrel::test::scaled(60000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() == kCount; },
                                        ostrel::test::scaled(60000)));
        const QStringList queued = page->transmit_queue();
        QCOMPARE(QSet<QString>(queued.cbegin(), queued.cend()), QSet<QString>(pictures.cbegin(), pictures.cend()));
        // A change of the GUI thread reaches the disk by itself: no hold of
        // either page is left.
        KW_Transcode_log::json_add_video_file("/v/after.mp4", QString(), "h", "1", "K", QString());
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                QFile file(KW_Transcode_log::journal_path());
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("/v/after.mp4");
            },
            ostrel::test::scaled(10000)));
        page->close();
    }

    void the_program_killed_midway_resumes_from_the_journal()
    {
        const QString video = make_video(m_own + "/clip.mp4", 200, QDateTime({2024, 3, 15}, {10, 0, 30}));
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"), HttpReply::stalled()});
        QProcess first;
        start_page_once(first, {video});
        QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() == 2; }, ostrel::test::scaled(60000)),
                 first.readAllStandardError().right(3000).constData());
        {
            // A second program meanwhile: the journal is the first's, this
            // page resumes nothing and sends nothing.
            auto other = new_page();
            QVERIFY(other->journal_open_elsewhere());
            QVERIFY(other->transcode_queue().isEmpty() && other->transmit_queue().isEmpty());
            QVERIFY(!other->form().pushButton_videoTranscode->isEnabled());
        }
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(KW_Transcode_log::json_is_minute_accepted(
            video, KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, video), "202403151000"));
        QVERIFY(QFile::exists(KW_Transcode_log::lock_path())); // left by the killed program

        auto page = new_page();
        QVERIFY(!page->journal_open_elsewhere()); // its process is gone: taken over
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100", "20240315100100",
                                                           "20240315100200", "20240315100300"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
    }

    // The program killed in the middle of a Send of 500 pictures: the
    // journal it leaves reads whole, and the next page sends what it lists,
    // and nothing the server had accepted, again.
    void a_program_killed_during_a_large_send_leaves_a_whole_journal_data()
    {
        QTest::addColumn<int>("accepted"); // answered before the kill; 0: killed as the rows are queued
        QTest::newRow("killed while the rows are queued") << 0;
        QTest::newRow("killed while the pictures go") << 3;
    }
    void a_program_killed_during_a_large_send_leaves_a_whole_journal()
    {
        QFETCH(int, accepted);
        constexpr int kPictures = 500;
        const int kAccepted = accepted;
        const QString first = make_picture(m_own + "/day/cam1_20240315_100000.jpg", 16, 12, "JPEG");
        QVERIFY(!first.isEmpty());
        QStringList pictures{first};
        for (int i = 1; i < kPictures; ++i) {
            const QTime time = QTime(10, 0).addSecs(i);
            pictures << m_own + "/day/cam1_20240315_" + time.toString("HHmmss") + ".jpg";
            QVERIFY(QFile::copy(first, pictures.last()));
        }
        QList<HttpReply> replies = slow_acceptances(kAccepted, 0);
        replies << HttpReply::stalled();
        m_server.script_uploads(replies);
        QProcess program;
        start_page_once(program, pictures);
        if (kAccepted == 0) {
            // As soon as the first picture goes, while the others are still
            // being queued.
            QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(60000)),
                     program.readAllStandardError().right(3000).constData());
        } else {
            QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() == kAccepted + 1; },
                                             ostrel::test::scaled(60000)),
                     program.readAllStandardError().right(3000).constData());
        }
        // Killed once the accepted ones are off the record on disk (read by
        // this process as any other program would).
        QVERIFY(kAccepted == 0 || ostrel::test::waitUntil(
            [&] {
                const QStringList keys = KW_Transcode_log::json_keys();
                for (int i = 0; i < kAccepted; ++i)
                    if (keys.contains(pictures.at(i)))
                        return false;
                return !keys.isEmpty();
            },
            ostrel::test::scaled(20000)));
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        m_server.script_uploads({}); // the server answers every upload from now on
        const QStringList before_kill = sent_times(m_server, true);

        // Whole: a JSON object naming every picture still to send (none
        // yet, or no journal at all, while the Send's rows were laid down:
        // they go to disk together once it is through).
        QFile file(KW_Transcode_log::journal_path());
        QStringList listed;
        if (kAccepted > 0 || file.exists()) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            const QJsonDocument journal = QJsonDocument::fromJson(file.readAll(), &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QVERIFY(journal.isObject());
            listed = journal.object().keys();
        }
        qInfo("pictures on record at the kill: %lld of %d", qint64(listed.size()), kPictures);
        for (const QString &picture : listed)
            QVERIFY2(pictures.contains(picture), qPrintable(picture));
        // The accepted ones are off the record; the one in flight is not.
        for (int i = 0; i < kAccepted; ++i)
            QVERIFY(!listed.contains(pictures.at(i)));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000)));
        QVERIFY(page->transmit_failed_now().isEmpty());
        QCOMPARE(page->transmit_queue().size(), 0);
        const QStringList all = sent_times(m_server, true);
        QCOMPARE(all.size(), before_kill.size() + listed.size());
        // Each picture at most once, but the one the server never answered.
        QSet<QString> seen;
        int twice = 0;
        for (const QString &time : all)
            if (seen.contains(time))
                ++twice;
            else
                seen.insert(time);
        QVERIFY2(twice <= 1, qPrintable(QString::number(twice)));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A Send of 100 phone photos with the MEDIUM profile converts them one
    // at a time; each is on record with its profile from the press, so the
    // tab closed five seconds in, or the program killed, while most still
    // wait for their conversion loses none: the next page converts and
    // sends the rest, each once (told apart by digest at the server).
    void photos_waiting_for_their_conversion_survive_a_close_or_a_kill_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("page closed 5 s into the Send") << false;
        QTest::newRow("program killed during the conversions") << true;
    }
    void photos_waiting_for_their_conversion_survive_a_close_or_a_kill()
    {
        QFETCH(bool, killed);
        constexpr int kPhotos = 100;
        constexpr int kSentFirst = 30;
        const QStringList photos = phone_day(kPhotos);
        QCOMPARE(photos.size(), kPhotos);
        if (killed) {
            QProcess program;
            start_page_once(program, photos, {"--image-profile=1"});
            QVERIFY2(ostrel::test::waitUntil([&] { return m_server.upload_count() >= kSentFirst; },
                                             ostrel::test::scaled(120000)),
                     program.readAllStandardError().right(3000).constData());
            program.kill();
            QVERIFY(program.waitForFinished(10000));
        } else {
            CentralWidget_RODavidadiz host;
            auto *page = new KW_Transcode_presentation(&host);
            host.set_page(page);
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            type_destination(*page, m_server_text, kCode);
            page->form().ui_comboBox_profils_image->setCurrentIndex(1);
            for (const QString &photo : photos)
                page->insert_into_transmit_list(photo);
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() >= 1; }, ostrel::test::scaled(60000)));
            // Five seconds into the Send (sooner on a machine that has
            // sent a third by then): most still wait for their turn.
            ostrel::test::waitUntil([&] { return m_server.upload_count() >= kSentFirst; }, 5000);
            QVERIFY(page->pictures_to_convert() > 0);
            host.close_page();
        }
        qInfo("photos sent before the end of the first: %d of %d", m_server.upload_count(), kPhotos);
        QVERIFY(m_server.upload_count() < kPhotos);

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere() && idle(*page); },
                                        ostrel::test::scaled(180000)));
        const QStringList failed = page->transmit_failed_now();
        QVERIFY2(failed.isEmpty(), qPrintable(failed.isEmpty() ? QString() : page->transmit_bar(failed.first())->format()));
        const QStringList digests = sent_digests(m_server);
        QCOMPARE(QSet<QString>(digests.cbegin(), digests.cend()).size(), kPhotos);
        // Each once, but the one whose answer the end cut: the server may or
        // may not have it, so it goes again.
        QVERIFY2(repeats(digests) <= 1, qPrintable(QString::number(repeats(digests))));
        // At the size the Send asked, the resumed ones too.
        for (const HttpRequest &r : m_server.uploads())
            QCOMPARE(QImage::fromData(RecordImportServer::picture(r)).size(), QSize(1280, 960));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A Send of a card's 600 photos as they stand takes its rows in slices
    // of a frame; the tab closed while most are still to take: those are on
    // record with the Send's destination, and the next page sends each once.
    void a_page_closed_while_its_send_takes_its_rows_loses_none()
    {
        constexpr int kPhotos = 600;
        const QStringList photos = numbered_pictures(m_own + "/CARD", kPhotos, 80, 8, 100);
        QCOMPARE(photos.size(), kPhotos);
        CentralWidget_RODavidadiz host;
        auto *page = new KW_Transcode_presentation(&host);
        host.set_page(page);
        type_destination(*page, m_server_text, kCode);
        for (const QString &photo : photos)
            page->insert_into_transmit_list(photo);
        page->transcode_test_connection();
        QVERIFY(ostrel::test::waitUntil([&] { return page->rows_not_reached() > 0; }, ostrel::test::scaled(30000)));
        const int not_reached = page->rows_not_reached();
        host.close_page();
        qInfo("rows the Send had not reached at the close: %d of %d", not_reached, kPhotos);

        auto next = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !next->journal_open_elsewhere() && idle(*next); },
                                        ostrel::test::scaled(180000)));
        const QStringList digests = sent_digests(m_server);
        QCOMPARE(QSet<QString>(digests.cbegin(), digests.cend()).size(), kPhotos);
        QVERIFY2(repeats(digests) <= 1, qPrintable(QString::number(repeats(digests))));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        next->close();
    }

    // The page opened again converts and sends the photos its predecessor
    // left on record; the user, unsure, drops the same photos again with a
    // new one and sends: those this page converted and sent are named by
    // the one question and never go twice, the new one goes.
    void photos_a_resume_sent_are_not_sent_again_by_a_second_drop()
    {
        constexpr int kResumed = 6;
        const QStringList photos = phone_photos(m_own + "/DCIM", kResumed + 1);
        QCOMPARE(photos.size(), kResumed + 1);
        KW_Transcode_log::hold_writes();
        for (const QString &photo : photos.mid(0, kResumed))
            KW_Transcode_log::json_add_picture(photo, QFileInfo(photo).fileName(), "127.0.0.1", m_server.port(), kCode,
                                               "20240315100000", "MEDIUM (1280x960)");
        KW_Transcode_log::release_writes();
        QVERIFY(KW_Transcode_log::flush(10000));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil(
            [&] { return !page->journal_open_elsewhere() && idle(*page) && m_server.upload_count() >= kResumed; },
            ostrel::test::scaled(120000)));
        type_destination(*page, m_server_text, kCode);
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        for (const QString &photo : photos)
            page->insert_into_transmit_list(photo);
        DialogAnswerer answerer;
        answerer.pressButton("Oui");
        page->transcode_test_connection();
        QVERIFY(answerer.waitForDialogs(1));
        QVERIFY2(answerer.last().text.startsWith(QString::number(kResumed) + " fichier(s)"),
                 qPrintable(answerer.last().text));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page) && m_server.upload_count() >= kResumed + 1; },
                                        ostrel::test::scaled(60000)));
        QTest::qWait(300); // a second upload of any would have begun by now
        const QStringList digests = sent_digests(m_server);
        QCOMPARE(QSet<QString>(digests.cbegin(), digests.cend()).size(), kResumed + 1);
        QCOMPARE(repeats(digests), 0);
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A profile that never transcoded has no work folder: the first send of
    // an own recording makes it (its owner's only) with the journal, so a
    // restart resumes after the accepted minutes. A journal that cannot be
    // written is said on the row, and the minutes still go.
    void the_journal_is_kept_from_the_first_send_data()
    {
        QTest::addColumn<bool>("folder_blocked");
        QTest::newRow("new profile") << false;
        QTest::newRow("work folder cannot be made") << true;
    }

    void the_journal_is_kept_from_the_first_send()
    {
        QFETCH(bool, folder_blocked);
        QVERIFY(QDir(m_work).removeRecursively());
        if (folder_blocked) {
            QFile blocker(m_home->dataFolder() + "/KWTRANSMISSION_FILES");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2) + minute_times("202403151101", 2)
                            + minute_times("202403151102", 2));
        if (!folder_blocked)
            m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"OK"})"),
                                     HttpReply::json(R"({"KWRETURN_CODE":"OK"})"),
                                     HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})")});
        {
            auto page = new_page();
            type_destination(*page, m_server_text, kCode);
            page->insert_into_transmit_list(own + ".kwvideo");
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty() && page->get_send_widgets().isEmpty(); }, ostrel::test::scaled(30000)));
            QProgressBar *bar = page->transmit_bar(own + ".kwvideo");
            QVERIFY(bar && bar->parentWidget());
            const QLabel *note = bar->parentWidget()->findChild<QLabel *>("not_on_record");
            QCOMPARE(note != nullptr, folder_blocked);
            if (folder_blocked) {
                QCOMPARE(note->text(), QStringLiteral("Journal non enregistré : pas de reprise après redémarrage"));
                QCOMPARE(sent_times(m_server, false),
                         QStringList({"20240315110000", "20240315110100", "20240315110200"}));
                page->close();
                return;
            }
            QCOMPARE(page->transmit_errors().size(), 1);
            page->close();
        }
        QCOMPARE(QFile::permissions(m_work) & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QVERIFY(KW_Transcode_log::json_keys().contains(own));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        // The two accepted minutes are not sent again.
        QCOMPARE(sent_times(m_server, false),
                 QStringList({"20240315110000", "20240315110100", "20240315110200", "20240315110200"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // Two pages on one journal (a second window of the tab): the second
    // resumes nothing, sends nothing and says why; once the first and its
    // workers are gone, a new page owns the journal and finishes the work.
    void one_page_at_a_time_owns_the_journal()
    {
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        QVERIFY(KW_Transcode_log::json_add_video_file(own, own + ".kwvideo", "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        const QString picture = make_picture(m_own + "/photo.png", 32, 24, "PNG");
        m_server.script_uploads({HttpReply::stalled()});

        auto first = new_page();
        first->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QCOMPARE(first->transmit_queue(), QStringList({own + ".kwvideo"}));
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));
        auto second = new_page();
        QVERIFY(second->journal_open_elsewhere());
        QVERIFY(second->transcode_queue().isEmpty() && second->transmit_queue().isEmpty());
        QVERIFY(!second->form().pushButton_videoTranscode->isEnabled());
        QCOMPARE(second->form().pushButton_videoTranscode->text(),
                 QStringLiteral("Transmission ouverte dans une autre fenêtre"));
        type_destination(*second, m_server_text, kCode);
        second->insert_into_transmit_list(picture);
        second->transcode_test_connection();
        second->transcode_data();
        second->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(second->transmit_queue().isEmpty());
        QTest::qWait(300);
        QCOMPARE(m_server.upload_count(), 1);
        QVERIFY(!first->journal_open_elsewhere());
        second.reset(); // a refused page's end leaves the owner's lock alone
        {
            auto third = new_page();
            QVERIFY(third->journal_open_elsewhere());
        }

        // Opened while the first still works, it takes over once the first
        // and its workers are gone, and finishes what was left.
        auto next = new_page();
        QVERIFY(next->journal_open_elsewhere());
        first->close();
        first.reset();
        QVERIFY(ostrel::test::waitUntil([&] { return !next->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QVERIFY(next->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*next); }, ostrel::test::scaled(30000)));
        QVERIFY(next->transmit_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000", "20240315110000"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        next->close();
    }

    // A hundred minutes sent in one session: once their rows are finished,
    // the page keeps what the rows show, not each minute's index (600 frames
    // a minute): its resident memory stays flat.
    void memory_stays_flat_once_the_rows_finish()
    {
        const int minutes = 100;
        QStringList bases;
        for (int m = 0; m < minutes; ++m) {
            const QDateTime minute = QDateTime({2024, 3, 15}, {8, 0}).addSecs(60 * m);
            const QString base = m_own + "/2_" + minute.toString("yyyyMMdd_HHmm") + "00";
            QStringList times;
            for (int i = 0; i < 600; ++i)
                times << minute.toString("yyyyMMddHHmm")
                        + QStringLiteral("%1%2").arg(i / 10, 2, 10, QLatin1Char('0')).arg(i % 10 * 100, 3, 10, QLatin1Char('0'));
            write_pair(base, times, 16);
            bases << base;
        }
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(20000), 0);
        const auto send = [&](int from, int to) {
            for (int m = from; m < to; ++m) {
                page->transmit_data(bases[m], bases[m], "127.0.0.1", m_server.port(), kCode, QString());
                KW_Transcode_log::json_set_video_transcoding(bases[m], 0); // as the send does for an own recording
            }
            return ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(120000));
        };
        // The first minutes pay the session's one-off costs (connections,
        // threads, the allocator's first pools).
        QVERIFY(send(0, 10));
        QTest::qWait(200);
        {
            QMutexLocker locker(&m_server.script->lock);
            m_server.script->received.clear();
        }
        const qint64 before = settled_resident_bytes();
        QVERIFY(send(10, minutes));
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(m_server.upload_count(), minutes - 10);
        QTest::qWait(200); // what the finished uploads let go with deleteLater
        {
            // The test's own server keeps every body it received: not the
            // page's.
            QMutexLocker locker(&m_server.script->lock);
            m_server.script->received.clear();
        }
        const qint64 grown = settled_resident_bytes() - before;
        qInfo("resident memory after 90 more minutes sent: %+lld KB", grown / 1024);
        // Each finished minute's index held on was about 0.25 MB here (+36 MB
        // in all); what stays is the rows and the session's caches (+13 MB).
        QVERIFY2(grown < 24 * 1024 * 1024, qPrintable(QString("grew %1 MB").arg(grown >> 20)));
        page->close();
    }

    // Stopped while a source's minutes for a second server were being made,
    // with a minute for the first server still waiting: the next page makes
    // the second server's minutes again and still sends the first its own.
    void a_restart_keeps_the_minutes_waiting_for_another_server()
    {
        RecordImportServer second;
        QVERIFY(second.start());
        const QString video = make_video(m_own + "/clip.mp4", 70, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, video);
        QVERIFY(QDir().mkpath(folder));
        const QString pair = folder + "/1_20240315_100100";
        write_pair(pair, minute_times("202403151001", 2));
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_add_video_file(video, pair + ".kwvideo", "127.0.0.1", m_server.port(), kCode, QString());
        // Its first minute already on the first server.
        KW_Transcode_log::json_add_accepted_minute(video, QFileInfo(folder).fileName(), "202403151000");
        KW_Transcode_log::json_set_video_transcoding(video, 0);
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", second.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(video, 1);

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100100"}));
        QCOMPARE(sent_times(second, false), QStringList({"20240315100000", "20240315100100"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A source that was on its way to two servers at once when the program
    // stopped: the next page serves both, not only the latest one asked.
    void a_restart_serves_every_server_a_source_was_going_to_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("video being made for both") << true;
        QTest::newRow("own recording waiting for both") << false;
    }

    void a_restart_serves_every_server_a_source_was_going_to()
    {
        QFETCH(bool, video);
        RecordImportServer second;
        QVERIFY(second.start());
        QStringList minutes;
        QString source;
        if (video) {
            source = make_video(m_own + "/clip.mp4", 70, QDateTime({2024, 3, 15}, {10, 0, 30}));
            QVERIFY(!source.isEmpty());
            minutes = QStringList{"20240315100000", "20240315100100"};
        } else {
            source = m_own + "/2_20240315_110000";
            write_pair(source, minute_times("202403151100", 2));
            minutes = QStringList{"20240315110000"};
        }
        // As the page records both sends.
        for (const QString &port : {m_server.port(), second.port()}) {
            QVERIFY(KW_Transcode_log::json_add_video_file(source, video ? QString() : source + ".kwvideo",
                                                          "127.0.0.1", port, kCode, QString()));
            QVERIFY(KW_Transcode_log::json_set_video_transcoding(source, video ? 1 : 0));
        }

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), minutes);
        QCOMPARE(sent_times(second, false), minutes);
        QVERIFY2(KW_Transcode_log::json_keys().isEmpty(), qPrintable(KW_Transcode_log::json_keys().join(' ')));
        if (!video)
            QVERIFY(QFile::exists(source + ".kwvideo"));
        page->close();
    }

    // A server done with a source leaves its record: a restart while the
    // other server's upload still waits sends the other one only.
    void a_restart_leaves_a_server_already_served()
    {
        RecordImportServer second;
        QVERIFY(second.start());
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        second.script_uploads({HttpReply::stalled()});
        {
            auto page = new_page();
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
            page->transmit_data(own, own, "127.0.0.1", second.port(), kCode, QString());
            KW_Transcode_log::json_set_video_transcoding(own, 0); // as the send does for an own recording
            QVERIFY(ostrel::test::waitUntil([&] { return second.upload_count() == 1; }, ostrel::test::scaled(30000)));
            QCOMPARE(m_server.upload_count(), 1);
            const QMap<QString, QHash<QString, QString>> left = KW_Transcode_log::json_destinations(own);
            QCOMPARE(left.size(), 1);
            QCOMPARE(left.first().value("port"), second.port());
            page->close();
        }
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QCOMPARE(m_server.upload_count(), 1);
        QCOMPARE(sent_times(second, false), QStringList({"20240315110000", "20240315110000"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // A start the journal holds but that cannot be read back is an error
    // on the row, never replaced by the file's own time.
    void an_unreadable_start_on_record_is_not_replaced_by_the_file_time()
    {
        const QString video = make_video(m_own + "/clip.mp4", 5, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode,
                                              "15/03/2024 10:00");
        KW_Transcode_log::json_set_video_transcoding(video, 1);
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_errors().size() == 1; }, ostrel::test::scaled(60000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(10000)));
        QTest::qWait(300);
        QCOMPARE(m_server.upload_count(), 0);
        page->close();
    }

    // A start given in the second pass through the hour the clock shows
    // twice keeps that pass from the row's editor to the server.
    void a_start_in_the_repeated_hour_keeps_its_pass_data()
    {
        QTest::addColumn<QDateTime>("start_utc");
        QTest::addColumn<QStringList>("minutes");
        QTest::newRow("second pass")
            << QDateTime({2024, 10, 27}, {1, 58, 30}, Qt::UTC)
            << QStringList{"20241027025800", "20241027025900", "20241027030000"};
        QTest::newRow("first pass, across the change")
            << QDateTime({2024, 10, 27}, {0, 58, 30}, Qt::UTC)
            << QStringList{"20241027025800", "20241027025900", "20241027020000"};
    }

    void a_start_in_the_repeated_hour_keeps_its_pass()
    {
        QFETCH(QDateTime, start_utc);
        QFETCH(QStringList, minutes);
        LocalZone paris("Europe/Paris");
        const QString video = make_video(m_own + "/autumn.mp4", 100, QDateTime({2024, 3, 15}, {10, 0, 30}));
        QVERIFY(!video.isEmpty());
        auto page = new_page();
        page->show();
        drop_files(*page, {video});
        QCOMPARE(page->get_send_widgets().size(), 1);
        QDateTimeEdit *editor = page->get_send_widgets().first()->get_datetime_edit();
        QVERIFY(editor);
        editor->setDateTime(start_utc.toLocalTime());
        QCOMPARE(editor->dateTime().toMSecsSinceEpoch(), start_utc.toMSecsSinceEpoch());
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(90000)));
        QVERIFY(page->transmit_errors().isEmpty() && page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false), minutes);
        page->close();
    }

    // Pause holds the job after the minute in flight; resuming sends the
    // rest, each minute once.
    void a_paused_upload_resumes_after_its_last_answered_minute()
    {
        const QString folder = m_own + "/rec/";
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "2_20240315_100000";
        write_pair(base, minute_times("202403151000", 2) + minute_times("202403151001", 2) + minute_times("202403151002", 2));
        // The first minute's answer comes when the test gives it.
        auto answer = std::make_shared<ostrel::test::TestHttpStream>();
        m_server.script_uploads({HttpReply::streamed(answer, "application/json")});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->pause_transmit(); // nothing runs: the toggle only
        QVERIFY(page->transmit_paused());
        QCOMPARE(page->form().button_pause_transmit->text(), QStringLiteral("Mettre en pause"));
        page->pause_transmit();
        QVERIFY(!page->transmit_paused());

        // As the send queues an own recording: its entry is no transcoding.
        page->transmit_data(base, base, "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(base, 0);
        QVERIFY(ostrel::test::waitUntil([&] { return m_server.upload_count() == 1; }, ostrel::test::scaled(20000)));
        page->pause_transmit();
        QCOMPARE(page->form().button_pause_transmit->text(), QStringLiteral("Reprendre"));
        answer->push(R"({"KWRETURN_CODE":"OK"})");
        answer->close();
        KW_Transmitter *job = page->transmitter(base + ".kwvideo");
        QVERIFY(ostrel::test::waitUntil([&] { return job->isFinished(); }, ostrel::test::scaled(20000)));
        QCOMPARE(page->transmit_bar(base + ".kwvideo")->format(), QStringLiteral("2_20240315_100000.kwvideo - Transfert en pause..."));
        QCOMPARE(m_server.upload_count(), 1);
        QCOMPARE(page->transmit_queue(), QStringList({base + ".kwvideo"}));
        QCOMPARE(titles(*page).at(1), QStringLiteral("Transmissions en cours (1)"));

        page->pause_transmit();
        QCOMPARE(page->form().button_pause_transmit->text(), QStringLiteral("Mettre en pause"));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty(); }, ostrel::test::scaled(20000)));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315100000", "20240315100100", "20240315100200"}));
        QVERIFY(QFile::exists(base + ".kwvideo")); // the user's own recording stays
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
    }

    // Two transcodings left unfinished: both queued in the journal's order,
    // the first one running.
    void unfinished_transcodings_are_queued_again_in_journal_order()
    {
        const QString first = make_video(m_own + "/a.mp4", 5, QDateTime({2024, 1, 1}, {7, 0, 0}));
        const QString second = make_video(m_own + "/b.mp4", 5, QDateTime({2024, 1, 1}, {8, 0, 0}));
        m_server.script_uploads({HttpReply::stalled(), HttpReply::stalled()});
        const QString work = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, first);
        QVERIFY(QDir().mkpath(work));
        write_pair(work + "/1_20240101_070000", minute_times("202401010700", 1));
        for (const QString &source : {second, first}) {
            KW_Transcode_log::json_add_video_file(source, QString(), "127.0.0.1", m_server.port(), kCode, QString());
            KW_Transcode_log::json_set_video_transcoding(source, 1);
        }
        KW_Transcode_log::json_add_video_file(first, work + "/1_20240101_070000.kwvideo", "", "", "", "");
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QCOMPARE(page->transcode_queue(), QStringList({first, second}));
        QCOMPARE(titles(*page).at(0), QStringLiteral("Transcodages en cours (2)"));
        QVERIFY(page->transcode_bar(second)->format().startsWith(" Encodage en attente ...  ["));
        // Its minute not yet sent was dropped, to be made again.
        QVERIFY(KW_Transcode_log::json_waiting_list(first).isEmpty());
        QVERIFY(ostrel::test::waitUntil([&] { return page->transcode_queue().isEmpty(); }, ostrel::test::scaled(60000)));
        QCOMPARE(page->transmit_queue().size(), 2);
        page->close();
    }

    // A source sent while the resume at page open has not reached it yet
    // (a journal of many sources taken up in slices): once the resume
    // reaches it, the minutes its running transcoding made meanwhile are
    // still there, on their way, and it is transcoded once.
    void a_source_sent_during_the_resume_keeps_the_minutes_made_meanwhile()
    {
        // An hour: its transcoding still runs when the resume reaches it.
        const QString video = make_video(m_own + "/long.mp4", 3600, QDateTime({2024, 3, 15}, {10, 0, 0}));
        QVERIFY(!video.isEmpty());
        // The first minute's upload is held: every minute made stays.
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        page->show();
        drop_files(*page, {video});
        type_destination(*page, m_server_text, kCode);
        page->form().pushButton_videoTranscode->click();
        QVERIFY(ostrel::test::waitUntil(
            [&] { return m_server.upload_count() == 1 && KW_Transcode_log::json_waiting_list(video).size() >= 2; },
            ostrel::test::scaled(60000)));
        const QStringList made = KW_Transcode_log::json_waiting_list(video);

        // The resume reaches the source, on record as being transcoded.
        page->check_app_log();
        QVERIFY(ostrel::test::waitUntil([&] { return !page->resuming(); }, ostrel::test::scaled(20000)));
        QCOMPARE(page->transcode_queue(), QStringList({video}));
        const QStringList listed = KW_Transcode_log::json_waiting_list(video);
        for (const QString &minute : made) {
            QVERIFY2(QFile::exists(minute), qPrintable(minute));
            QVERIFY2(listed.contains(minute), qPrintable(minute));
        }
        page->close();
    }

    // The journal is only read: a waiting file it names outside the work
    // folder is never deleted, and a picture source resumes as a picture.
    // A page refused the journal only shows: the cancels, the send and the
    // drop zone are off, and a cancel reaching it all the same deletes none
    // of the owner's jobs, pairs, working files or journal records.
    void a_refused_page_leaves_the_owners_work_alone()
    {
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, "/src.mp4");
        QVERIFY(QDir().mkpath(folder));
        const QString base = folder + "/1_20240315_100500";
        write_pair(base, minute_times("202403151005", 3));
        const QStringList working{folder + "/.1_20240315_100700.kwvideo.part", folder + "/.1_20240315_100700.kwseek.part"};
        for (const QString &left : working) {
            QFile file(left);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        m_server.script_uploads({HttpReply::json(R"({"KWRETURN_CODE":"ERR_FRAME_CORRUPTED"})"), HttpReply::stalled()});
        auto owner = new_page();
        owner->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        owner->transmit_data("/src.mp4", base, "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding("/src.mp4", 0);
        QVERIFY(ostrel::test::waitUntil([&] { return owner->transmit_errors().size() == 1; }, ostrel::test::scaled(30000)));
        const QByteArray journal_before = [] {
            QFile file(KW_Transcode_log::journal_path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!journal_before.isEmpty());

        auto refused = new_page();
        QVERIFY(refused->journal_open_elsewhere());
        QVERIFY(!refused->form().button_stop_transmit->isEnabled());
        QVERIFY(!refused->form().button_stop_transcode->isEnabled());
        QVERIFY(!refused->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(!refused->get_drop_zone()->isEnabled());
        QVERIFY(!refused->get_drop_zone()->acceptDrops());

        // Whatever reaches it (a click, a queued signal): no question, no change.
        DialogAnswerer answerer;
        answerer.pressButton("Oui");
        refused->stop_transmit();
        refused->stop_transcode();
        QTest::qWait(200);
        QCOMPARE(answerer.seen().size(), 0);
        drop_files(*refused, {make_picture(m_own + "/photo.png", 32, 24, "PNG")});
        QVERIFY(refused->get_send_widgets().isEmpty());

        QVERIFY(QFile::exists(base + ".kwvideo") && QFile::exists(base + ".kwseek"));
        for (const QString &left : working)
            QVERIFY2(QFile::exists(left), qPrintable(left));
        QFile journal(KW_Transcode_log::journal_path());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), journal_before);
        QCOMPARE(owner->transmit_errors(), QStringList({base + ".kwvideo"}));
        QVERIFY(retry_button(owner->transmit_bar(base + ".kwvideo")));
        refused->close();
        owner->close();
    }

    // A journal cut short (a crash of an older version, a full disk) is
    // kept aside under a dated name, logged and told; the page starts a
    // new one and sends as ever.
    void a_damaged_journal_is_kept_aside_and_told()
    {
        const QByteArray cut = "{\"/src.mp4\": {\"is_transcoding\": 1, \"transmission_waiting_list\": [\"/a";
        {
            QFile file(KW_Transcode_log::journal_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(cut);
        }
        ostrel::test::LogCapture logs;
        auto page = new_page();
        QVERIFY(!page->journal_open_elsewhere());
        const QFileInfoList aside = QDir(m_work).entryInfoList({".transmission_log.json.damaged-*"},
                                                               QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("\\.damaged-\\d{8}-\\d{6}$").match(aside.first().fileName()).hasMatch());
        QFile kept(aside.first().absoluteFilePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), cut);
        QCOMPARE(logs.count("[ERROR] RODavidadiz Log :: damaged journal :: set aside as " + aside.first().absoluteFilePath()), 1);
        auto *told = page->findChild<QMessageBox *>("journal_set_aside");
        QVERIFY(told);
        QVERIFY(told->text().contains(aside.first().absoluteFilePath()));
        QVERIFY(!QFile::exists(KW_Transcode_log::journal_path()));

        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        KW_Transcode_log::json_set_video_transcoding(own, 0);
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000"}));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // No lock can be made at the start: a full disk, or a read-only work
    // folder (a home on a disk the kernel remounted read-only). Neither page
    // resumes the journal (both would send its minutes), each says why;
    // once the disk takes writes again one takes it and sends once.
    void a_lock_that_cannot_be_made_leaves_the_page_read_only_data()
    {
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("logged");
        QTest::newRow("full disk") << false << "Lecture seule : verrou du journal impossible à créer (disque plein ?)"
                                   << "(disk full or write error)";
        QTest::newRow("read-only folder") << true << "Lecture seule : dossier de transmission non modifiable"
                                          << "(folder read-only)";
    }
    void a_lock_that_cannot_be_made_leaves_the_page_read_only()
    {
        QFETCH(bool, read_only);
        QFETCH(QString, told);
        QFETCH(QString, logged);
        std::optional<ostrel::test::SmallDisk> disk;
        if (read_only) {
            disk.emplace(16 * 1024 * 1024, m_work);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->why()));
        }
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        QVERIFY(KW_Transcode_log::json_add_video_file(own, own + ".kwvideo", "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        QVERIFY(KW_Transcode_log::flush(10000)); // on disk before the disk fails
        ostrel::test::LogCapture logs;
        std::unique_ptr<KW_Transcode_presentation> first;
        std::unique_ptr<KW_Transcode_presentation> second;
        {
            std::optional<ostrel::test::FileSizeLimit> full;
            if (read_only) {
                QVERIFY(disk->set_read_only(true));
            } else {
                full.emplace(1);
                QVERIFY(full->isSet());
            }
            first = new_page();
            second = new_page();
            for (KW_Transcode_presentation *page : {first.get(), second.get()}) {
                QVERIFY(page->journal_open_elsewhere());
                QVERIFY(page->transmit_queue().isEmpty() && page->transcode_queue().isEmpty());
                QVERIFY(!page->form().pushButton_videoTranscode->isEnabled());
                QCOMPARE(page->form().pushButton_videoTranscode->text(), told);
                QVERIFY(!page->form().button_stop_transmit->isEnabled());
            }
            QCOMPARE(m_server.upload_count(), 0);
            if (read_only)
                QVERIFY(disk->set_read_only(false));
        }
        QCOMPARE(logs.count("[ERROR] RODavidadiz display :: journal lock cannot be made " + logged), 2);
        QVERIFY(ostrel::test::waitUntil([&] { return !first->journal_open_elsewhere() || !second->journal_open_elsewhere(); },
                                        20000));
        KW_Transcode_presentation *owner = first->journal_open_elsewhere() ? second.get() : first.get();
        KW_Transcode_presentation *other = owner == first.get() ? second.get() : first.get();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*owner); }, 30000));
        // The other one, asking again, finds it held and says so.
        QVERIFY(other->journal_open_elsewhere());
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                return other->form().pushButton_videoTranscode->text()
                    == QStringLiteral("Transmission ouverte dans une autre fenêtre");
            },
            10000));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000"}));
        second->close();
        first->close();
        // The lock goes with its last holder, before its disk does.
        second.reset();
        first.reset();
        QVERIFY(ostrel::test::waitUntil([] { return !QFile::exists(KW_Transcode_log::lock_path()); },
                                        ostrel::test::scaled(20000)));
    }

    // A journal that is there but cannot be read is not taken for an empty
    // one and replaced: it is kept aside and told, as a damaged one.
    void an_unreadable_journal_is_kept_aside_and_told_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no right to read it") << "mode";
        QTest::newRow("a folder in its place") << "folder";
    }

    void an_unreadable_journal_is_kept_aside_and_told()
    {
        QFETCH(QString, kind);
        const QString path = KW_Transcode_log::journal_path();
        std::optional<ostrel::test::OrdinaryFileRights> rights;
        if (kind == "mode") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
            if (::geteuid() == 0) {
                // Root reads a file whatever its rights: the page opens with
                // the rights of an ordinary user whose work folder this is.
                for (const QString &own : {m_work, path})
                    QVERIFY(::chown(QFile::encodeName(own).constData(), ostrel::test::kOrdinaryUid,
                                    ostrel::test::kOrdinaryGid)
                            == 0);
                rights.emplace(m_work);
                QVERIFY2(rights->ok(), qPrintable(rights->why()));
            }
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        ostrel::test::LogCapture logs;
        auto page = new_page();
        QVERIFY(!page->journal_open_elsewhere());
        const QFileInfoList aside = QDir(m_work).entryInfoList({".transmission_log.json.damaged-*"},
                                                               QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(logs.count("[ERROR] RODavidadiz Log :: unreadable journal :: set aside as " + aside.first().absoluteFilePath()), 1);
        auto *told = page->findChild<QMessageBox *>("journal_set_aside");
        QVERIFY(told);
        QVERIFY(told->text().contains(aside.first().absoluteFilePath()));
        QVERIFY(!QFileInfo::exists(path));
        if (rights) {
            // The user's page goes with the user's rights (its file model's
            // thread took them); a page of root's goes on from here.
            page->close();
            page.reset();
            rights.reset();
            page = new_page();
        }
        // The page keeps a journal again.
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, 30000));
        QCOMPARE(sent_times(m_server, false), QStringList({"20240315110000"}));
        page->close();
    }

    // A lock whose holder cannot be read (left empty by a crash at the worst
    // moment, or damaged) is taken over once it is older than a short
    // delay: before, it is taken for a lock being written.
    void an_unreadable_lock_is_taken_over_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("age_s");
        QTest::newRow("empty, old") << QByteArray() << 3600;
        QTest::newRow("damaged, old") << QByteArray("\x01\x02garbage") << 60;
        QTest::newRow("empty, just made") << QByteArray() << 0;
    }
    void an_unreadable_lock_is_taken_over()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, age_s);
        const QString lock = KW_Transcode_log::lock_path();
        {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const struct timeval times[2] = {{time(nullptr) - age_s, 0}, {time(nullptr) - age_s, 0}};
        QVERIFY(::utimes(QFile::encodeName(lock).constData(), times) == 0);
        ostrel::test::LogCapture logs;
        auto page = new_page();
        if (age_s == 0) {
            QVERIFY(page->journal_open_elsewhere());
            QVERIFY(ostrel::test::waitUntil([&] { return !page->journal_open_elsewhere(); }, ostrel::test::scaled(20000)));
        } else {
            QVERIFY(!page->journal_open_elsewhere());
        }
        QVERIFY(page->form().pushButton_videoTranscode->isEnabled());
        QVERIFY(page->form().button_stop_transmit->isEnabled());
        QCOMPARE(logs.count("[WARN] RODavidadiz display :: journal lock unreadable"), 1);
        // Now a lock of this process: a second page is refused.
        auto second = new_page();
        QVERIFY(second->journal_open_elsewhere());
        second->close();
        page->close();
    }

    // At a restart, a transcoding whose source is gone (a card taken out):
    // the minutes already made are sent, not deleted, and the user is told
    // what could not be made.
    void a_restart_with_the_source_gone_sends_the_minutes_made()
    {
        const QString video = m_own + "/card/clip.mp4"; // never there
        const QString folder = m_work + KW_Transcode_log::work_folder_name("127.0.0.1", m_server.port(), kCode, video);
        QVERIFY(QDir().mkpath(folder));
        KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode, QString());
        for (const QString &minute : {QStringLiteral("202403151000"), QStringLiteral("202403151001")}) {
            const QString pair = folder + "/1_20240315_" + minute.mid(8) + "00";
            write_pair(pair, minute_times(minute, 2));
            QVERIFY(KW_Transcode_log::json_add_video_file(video, pair + ".kwvideo", "127.0.0.1", m_server.port(),
                                                          kCode, QString()));
        }
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(video, 1));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QVERIFY(page->transcode_errors().isEmpty());
        QCOMPARE(sent_times(m_server, false),
                 QStringList({"20240315100000", "20240315100100"}));
        auto *told = page->findChild<QMessageBox *>("source_missing");
        QVERIFY(told);
        QVERIFY(told->text().contains(video));
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    // The same with no minute made yet: nothing to send, the user told so,
    // and the entry leaves the journal rather than staying there for good.
    void a_restart_with_the_source_gone_and_no_minute_made_forgets_it()
    {
        const QString video = m_own + "/card/none.mp4"; // never there
        QVERIFY(KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(video, 1));
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList({video}));

        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        QVERIFY(page->transmit_errors().isEmpty());
        QVERIFY(sent_times(m_server, false).isEmpty());
        auto *told = page->findChild<QMessageBox *>("source_missing");
        QVERIFY(told);
        QVERIFY(told->text().contains(video));
        QVERIFY2(told->text().contains("Aucune minute n'avait été transcodée"), qPrintable(told->text()));
        QVERIFY(!told->text().contains("sont transmises"));
        QCOMPARE(KW_Transcode_log::json_keys(), QStringList());
        page->close();
    }

    // A card with a day of clips taken out: one box that fits a screen,
    // the first sources and how many more the log names.
    void many_sources_gone_are_told_in_a_bounded_box()
    {
        QStringList videos;
        for (int i = 0; i < 40; ++i) {
            const QString video = m_own + QString("/card/clip%1.mp4").arg(i, 2, 10, QChar('0'));
            videos << video;
            QVERIFY(KW_Transcode_log::json_add_video_file(video, QString(), "127.0.0.1", m_server.port(), kCode,
                                                          QString()));
            QVERIFY(KW_Transcode_log::json_set_video_transcoding(video, 1));
        }
        ostrel::test::LogCapture logs;
        auto page = new_page();
        QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, 30000));
        auto *told = page->findChild<QMessageBox *>("source_missing");
        QVERIFY(told);
        int named = 0;
        for (const QString &video : std::as_const(videos)) {
            named += told->text().contains(video) ? 1 : 0;
            // Each one is in the log.
            QVERIFY(logs.contains(video));
        }
        QVERIFY2(named >= 1 && named <= 10, qPrintable(told->text()));
        QVERIFY2(told->text().contains(QString("et %1 autre(s)").arg(40 - named)), qPrintable(told->text()));
        QVERIFY(told->text().size() < 2000);
        page->close();
    }

    // Pictures sent, the tab closed before the server took them, and the
    // disk full once the page opened again has taken the journal: the
    // journal on disk still lists every one, a restart takes them up
    // again, and no row of the resume says otherwise.
    void a_resume_on_a_full_disk_says_no_record_lost()
    {
        ostrel::test::SmallDisk disk(4 * 1024 * 1024, m_work);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        QStringList pictures;
        for (int i = 0; i < 5; ++i)
            pictures << make_picture(m_own + "/day/cam1_20240315_1200" + QString::number(10 + i) + ".jpg", 16, 12,
                                     "JPEG");
        m_server.script_uploads({HttpReply::stalled(), HttpReply::stalled()});
        {
            auto page = new_page();
            page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
            type_destination(*page, m_server_text, kCode);
            for (const QString &picture : std::as_const(pictures))
                page->insert_into_transmit_list(picture);
            page->transcode_test_connection();
            QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().size() == pictures.size(); },
                                            ostrel::test::scaled(30000)));
            page->close();
        }
        QVERIFY(KW_Transcode_log::flush(10000));
        QFile journal(KW_Transcode_log::journal_path());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QByteArray before = journal.readAll();
        journal.close();
        QCOMPARE(QJsonDocument::fromJson(before).object().size(), pictures.size());

        // The closed page's workers gone, the next one owns the journal at
        // once; its resume runs from the event loop.
        QVERIFY(ostrel::test::waitUntil([] { return !QFile::exists(KW_Transcode_log::lock_path()); },
                                        ostrel::test::scaled(30000)));
        auto page = std::make_unique<KW_Transcode_presentation>();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QVERIFY(!page->journal_open_elsewhere() && page->resuming());
        QVERIFY(disk.fill());
        QVERIFY(ostrel::test::waitUntil([&] { return !page->resuming(); }, ostrel::test::scaled(30000)));
        QCOMPARE(page->transmit_queue().size(), pictures.size());
        // Whatever the resume had to write is through, and told.
        KW_Transcode_log::flush(10000);
        QTest::qWait(100);
        for (const QString &picture : std::as_const(pictures)) {
            QProgressBar *bar = page->transmit_bar(picture);
            QVERIFY(bar && bar->parentWidget());
            QVERIFY2(!bar->parentWidget()->findChild<QLabel *>("not_on_record"), qPrintable(picture));
        }
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), before);
        page->close();
    }

    // A minute the server accepted whose record cannot be written (a full
    // disk) is said on its row: it would be sent again after a restart.
    // The journal's disk full in the middle of a Send (a real full file
    // system): every row says a restart will not take it up, the journal on
    // disk stays the whole one it was (never cut, never set aside), and
    // once room comes back the next change is written.
    void a_full_disk_during_a_send_keeps_the_journal_whole()
    {
        ostrel::test::SmallDisk disk(4 * 1024 * 1024, m_work);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        const auto journal_bytes = [] {
            QFile file(KW_Transcode_log::journal_path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QStringList pictures;
        for (int i = 0; i < 30; ++i)
            pictures << make_picture(m_own + "/day/cam1_20240315_1100" + QString::number(10 + i) + ".jpg", 16, 12,
                                     "JPEG");
        m_server.script_uploads({HttpReply::stalled()});
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QVERIFY(!page->journal_open_elsewhere());
        type_destination(*page, m_server_text, kCode);
        const auto send = [&](const QStringList &files) {
            for (const QString &picture : files)
                page->insert_into_transmit_list(picture);
            page->transcode_test_connection();
            return ostrel::test::waitUntil([&] { return page->get_send_widgets().isEmpty(); },
                                           ostrel::test::scaled(30000));
        };
        const auto told = [&](const QString &picture) {
            QProgressBar *bar = page->transmit_bar(picture);
            return bar && bar->parentWidget()->findChild<QLabel *>("not_on_record");
        };
        // Five sent with room: on disk.
        QVERIFY(send(pictures.mid(0, 5)));
        QVERIFY(KW_Transcode_log::flush(10000));
        const QByteArray before = journal_bytes();
        QCOMPARE(QJsonDocument::fromJson(before).object().size(), 5);

        QVERIFY(disk.fill());
        QVERIFY(send(pictures.mid(5)));
        QVERIFY(ostrel::test::waitUntil(
            [&] {
                for (const QString &picture : pictures.mid(5))
                    if (!told(picture))
                        return false;
                return true;
            },
            ostrel::test::scaled(30000)));
        for (const QString &picture : pictures.mid(0, 5))
            QVERIFY(!told(picture));
        QCOMPARE(page->transmit_queue().size(), pictures.size());
        QVERIFY(!KW_Transcode_log::flush(10000));
        QCOMPARE(journal_bytes(), before);
        QStringList left = disk.names();
        left.removeAll(ostrel::test::SmallDisk::filler_name());
        left.removeAll(QFileInfo(KW_Transcode_log::lock_path()).fileName());
        for (const QString &name : std::as_const(left))
            QVERIFY2(!name.contains(".damaged-") && !name.contains(".transmission_log.json."), qPrintable(name));

        // Room again: the next change is written, over the whole journal.
        disk.release();
        QVERIFY(KW_Transcode_log::json_add_video_file("/v/later.mp4", QString(), "127.0.0.1", m_server.port(), kCode,
                                                      QString()));
        QVERIFY(KW_Transcode_log::flush(10000));
        const QJsonObject after = QJsonDocument::fromJson(journal_bytes()).object();
        QCOMPARE(after.size(), 6);
        QVERIFY(after.contains(pictures.first()) && after.contains("/v/later.mp4"));
        page->close();
    }

    // The work folder's disk full (a real full file system) while the
    // photos of a MEDIUM Send wait for their conversion: each copy the disk
    // refuses is said so on its row, none is told sent nor taken for a
    // damaged photo, none leaves the journal; once room is back, one action
    // converts and sends them, each once (told apart by digest).
    void a_full_disk_during_the_conversions_loses_no_photo()
    {
        constexpr int kPhotos = 12;
        ostrel::test::SmallDisk disk(8 * 1024 * 1024, m_work);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        const QStringList photos = phone_photos(m_own + "/DCIM", kPhotos);
        QCOMPARE(photos.size(), kPhotos);
        auto page = new_page();
        page->set_transmit_watchdog(ostrel::test::scaled(60000), 0);
        QVERIFY(!page->journal_open_elsewhere());
        type_destination(*page, m_server_text, kCode);
        page->form().ui_comboBox_profils_image->setCurrentIndex(1);
        for (const QString &photo : photos)
            page->insert_into_transmit_list(photo);
        page->transcode_test_connection();
        // On record with their profile, then the disk fills up under the
        // conversions.
        QVERIFY(ostrel::test::waitUntil([&] { return KW_Transcode_log::json_keys().size() >= kPhotos; },
                                        ostrel::test::scaled(30000)));
        QVERIFY(KW_Transcode_log::flush(10000));
        QVERIFY(disk.fill());
        QVERIFY(ostrel::test::waitUntil(
            [&] { return page->pictures_to_convert() == 0 && page->transmit_queue().isEmpty(); },
            ostrel::test::scaled(120000)));
        const QStringList failed = page->transmit_failed_now();
        qInfo("copies refused by the full disk: %d of %d", int(failed.size()), kPhotos);
        QVERIFY(!failed.isEmpty());
        for (const QString &path : failed) {
            const QString told = page->transmit_bar(path)->format();
            QVERIFY2(told.contains("disque plein") && !told.contains(QString::fromUtf8("endommagée")), qPrintable(told));
            QVERIFY2(KW_Transcode_log::json_keys().contains(path), qPrintable(path));
        }
        // What went before the disk was full went whole; a refused copy left
        // nothing in the work folder, under its name or a working one, that
        // a resume would send or that holds the disk.
        for (const HttpRequest &r : m_server.uploads())
            QCOMPARE(QImage::fromData(RecordImportServer::picture(r)).size(), QSize(1280, 960));
        const QStringList left = work_files(m_work, "*.jpeg*") + work_files(m_work, "*.part");
        QVERIFY2(left.isEmpty(), qPrintable(left.join(" ")));

        disk.release();
        page->form().button_retry_transmit->click();
        ostrel::test::waitUntil([&] { return idle(*page) && page->transmit_failed_now().isEmpty(); },
                                ostrel::test::scaled(120000));
        const QStringList still = page->transmit_failed_now();
        QVERIFY2(still.isEmpty(), qPrintable(still.isEmpty() ? QString() : page->transmit_bar(still.first())->format()));
        const QStringList digests = sent_digests(m_server);
        QCOMPARE(QSet<QString>(digests.cbegin(), digests.cend()).size(), kPhotos);
        QCOMPARE(repeats(digests), 0);
        QVERIFY(KW_Transcode_log::json_keys().isEmpty());
        page->close();
    }

    void an_accepted_minute_not_recorded_is_said_on_its_row()
    {
        const QString own = m_own + "/2_20240315_110000";
        write_pair(own, minute_times("202403151100", 2));
        m_server.script_uploads(slow_acceptances(2, 1500));
        ostrel::test::LogCapture logs;
        auto page = new_page();
        page->transmit_data(own, own, "127.0.0.1", m_server.port(), kCode, QString());
        QVERIFY(KW_Transcode_log::json_set_video_transcoding(own, 0));
        QProgressBar *bar = page->transmit_bar(own + ".kwvideo");
        QVERIFY(bar && bar->parentWidget());
        QVERIFY(!bar->parentWidget()->findChild<QLabel *>("not_on_record"));
        {
            ostrel::test::FileSizeLimit limited(64);
            QVERIFY(limited.isSet());
            QVERIFY(ostrel::test::waitUntil([&] { return idle(*page); }, ostrel::test::scaled(30000)));
        }
        QVERIFY(page->transmit_errors().isEmpty());
        QVERIFY(bar->parentWidget()->findChild<QLabel *>("not_on_record"));
        // The journal that could not be rewritten is the whole older one,
        // never one cut at the full disk.
        QVERIFY(QDir(m_work).entryList({".transmission_log.json.damaged-*"}, QDir::Files | QDir::Hidden).isEmpty());
        page->close();
    }

    void the_journal_never_deletes_outside_the_work_folder()
    {
        const QString own = make_picture(m_own + "/keep.kwvideo", 8, 8, "PNG");
        const QString link_target = m_own + "/target.kwvideo";
        QFile::copy(own, link_target);
        QVERIFY(QDir().mkpath(m_work + "sub"));
        QVERIFY(QFile::link(link_target, m_work + "sub/link.kwvideo"));
        KW_Transcode_log::json_add_video_file(m_own + "/gone.mp4", own, "127.0.0.1", m_server.port(), kCode, "");
        KW_Transcode_log::json_add_video_file(m_own + "/gone.mp4", m_work + "sub/link.kwvideo", "", "", "", "");
        const QString outside = m_home->dataFolder() + "/outside.kwvideo";
        QVERIFY(QFile::copy(own, outside));
        KW_Transcode_log::json_add_video_file(m_own + "/gone.mp4", m_work + "sub/../../outside.kwvideo", "", "", "", "");
        const QString picture = make_picture(m_own + "/cam1_20240315_080910.png", 16, 16, "PNG");
        KW_Transcode_log::json_add_video_file(picture, "cam1_20240315_080910.png", "127.0.0.1", m_server.port(), kCode,
                                              "20240315080910");
        KW_Transcode_log::json_set_video_transcoding(picture, 0);

        auto page = new_page();
        QVERIFY(QFile::exists(own) && QFile::exists(link_target) && QFile::exists(outside));
        QCOMPARE(page->transmit_queue().first(), picture);
        // gone.mp4 cannot be made again: told, and what it listed is sent as it stands.
        QVERIFY(ostrel::test::waitUntil([&] { return page->findChild<QMessageBox *>("source_missing") != nullptr; },
                                        ostrel::test::scaled(20000)));
        QVERIFY(ostrel::test::waitUntil([&] { return page->transmit_queue().isEmpty(); }, ostrel::test::scaled(20000)));
        QCOMPARE(sent_times(m_server, true), QStringList({"20240315080910"}));
        QVERIFY(QFile::exists(own) && QFile::exists(link_target) && QFile::exists(outside));
        page->close();
    }
};

OSTREL_TEST(TestTransmissionResume)
#include "tst_transmission_resume.moc"
