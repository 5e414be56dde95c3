/*
 * Tests the crash-report path from a dump on disk to the service's answer. CrashFileChecker finds
 * a dump and opens a ReporterWidget, whose send button posts a form through DumpSender; some cases
 * drive the sender directly. Cases that touch the service build a LoopbackStore first, for a HOME
 * and an HTTPS server of their own, then write the files, act, and read back the request and the
 * disk. Reporter windows can outlive the call that opened them, so cleanup closes them after each
 * case.
 */
#include "tests/update/LoopbackStore.h"
#include "tests/update/MultipartForm.h"

#include "app/Log.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/SilentPeer.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "update/CrashFileChecker.h"
#include "update/DetailDialog.h"
#include "update/DumpSender.h"
#include "update/ReporterWidget.h"
#include "update/ReporterWidgetForm.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel::test;

namespace {
// Scans the application's top-level widgets, so a test needs no pointer from the code that opened
// the window. Hidden ones are left out: a closed window still waiting for its deletion does not
// count.
QList<ReporterWidget *> reporters()
{
    QList<ReporterWidget *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *r = qobject_cast<ReporterWidget *>(w); r && r->isVisible())
            found << r;
    return found;
}

// A deferred deletion waits for an event loop, which may not run before the next case, so the
// posted ones are carried out here. The loop goes over a list of its own, which closing a window
// does not change.
void closeReporters()
{
    for (ReporterWidget *r : reporters())
        r->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Creates the missing folders and replaces any earlier content. QVERIFY returns from this function
// only: a failure here marks the case as failed, but the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The time is set after the first close, because writing out the buffered bytes would move the
    // modification time again.
    if (modified.isValid()) {
        // ReadWrite keeps the content; WriteOnly alone would truncate the file just written.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

// A file that cannot be opened also reads as empty. Where emptied and missing must be told apart,
// the callers check QFile::exists as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Digest from the sha256sum tool, to compare with the one the program computes. toolHex keeps the
// first word of the output, which drops the name printed after it.
QString sha(const QByteArray &bytes)
{
    return LoopbackStore::toolHex(QStringLiteral("sha256sum"), bytes);
}
} // namespace

// Dumps left by a crash are offered in the crash report window, and the
// report goes to the crash-report service, whose verdict is applied on disk.
class TestCrashReports : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each case and each data row, also after a failed one, so a window
    // left open is not counted by the next.
    void cleanup() { closeReporters(); }

    void newest_dump_is_offered_once_and_older_ones_deleted()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QString folder = CrashFileChecker::dump_folder();
        // Checked before anything is written or deleted: the folder must lie in the throw-away
        // HOME, not in the real one.
        QVERIFY(folder.startsWith(store.home.home()));
        const QDateTime now = QDateTime::currentDateTime();
        // The three dumps are three, one and two hours old. The youngest, b.DMP, must win although
        // it lies two folders deep and has an upper-case extension.
        writeFile(folder + "/a.dmp", "old", now.addSecs(-3 * 3600));
        writeFile(folder + "/deep/er/b.DMP", "newest", now.addSecs(-3600));
        writeFile(folder + "/c.dmp", "middle", now.addSecs(-2 * 3600));
        // The newest file of all, so age alone would choose it. Its extension has to keep it out
        // of both the offer and the deletion.
        writeFile(folder + "/notes.txt", "keep", now);
        LogCapture logs;
        QWidget main_window;
        // The check runs while the main window is still hidden. The reporter must be visible and
        // transient for it once show returns, as nothing below waits.
        CrashFileChecker::check(&main_window);
        main_window.show();
        QVERIFY(logs.contains("[INFO] Crash File checker :: directory + " + folder));
        QCOMPARE(reporters().size(), 1);
        ReporterWidget *window = reporters().first();
        // Over the main window, on top of it only: a window of its own,
        // transient for it (it stayed above every program of the desktop).
        QVERIFY(window->isWindow());
        QCOMPARE(window->parentWidget(), &main_window);
        QVERIFY(window->windowHandle());
        QCOMPARE(window->windowHandle()->transientParent(), main_window.windowHandle());
        QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(window->dump_path(), folder + "/deep/er/b.DMP");
        QCOMPARE(window->dump_file_name(), QStringLiteral("b.DMP"));
        // Both sides are printed to the second, so a fraction lost by the file system does not
        // matter.
        QCOMPARE(window->form()->crashdateLabel->text(),
                 "Date de génération du fichier dump : " + now.addSecs(-3600).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Rapport de plantage"));
        QVERIFY(!QFile::exists(folder + "/a.dmp"));
        QVERIFY(!QFile::exists(folder + "/c.dmp"));
        QVERIFY(QFile::exists(folder + "/notes.txt"));

        // Another main window of the same run: the dump is not offered twice.
        CrashFileChecker::check();
        CrashFileChecker::check();
        // Still the one window of the first check. Its dump must not have been deleted as an older
        // one by the later checks either.
        QCOMPARE(reporters().size(), 1);
        QVERIFY(QFile::exists(folder + "/deep/er/b.DMP"));
    }

    void missing_dump_folder_opens_nothing()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        // removeRecursively does not mind a folder that is not there, so the case starts from the
        // same state whether or not something had created it.
        QDir(CrashFileChecker::dump_folder()).removeRecursively();
        CrashFileChecker::check();
        QVERIFY(reporters().isEmpty());
    }

    // Walks the whole path with the user's gestures: the checker opens the window, both fields are
    // filled, the button is clicked, then the request and the disk are compared with what was
    // written.
    void report_carries_fields_and_both_files()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement",
                        HttpReply::json("{\"upload_file_minidump\":{\"status\":\"OK\"},\"upload_file_log\":{\"status\":\"OK\"}}"));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/crash.1234.dmp";
        QByteArray dump("MDMP");
        // Seven bytes with a zero, a CRLF followed by dashes and a byte that is not ASCII,
        // repeated to 7000: a text conversion or a loose search for the delimiter would spoil
        // them. The length is given because the leading zero would end a C string.
        dump += QByteArray("\x00\x01\r\n--\xff", 7).repeated(1000);
        const QDateTime modified = QDateTime::currentDateTime().addSecs(-600);
        writeFile(dumpPath, dump, modified);
        // The accent takes two bytes in UTF-8, so a length or digest taken on characters would not
        // match.
        const QByteArray logText = QStringLiteral("[16/12/2026 10:00:00.000] {Debug} \"[INFO] é\"\n").toUtf8();
        writeFile(DumpSender::log_file_path(), logText);

        CrashFileChecker::check();
        QCOMPARE(reporters().size(), 1);
        ReporterWidget *window = reporters().first();
        QTest::keyClicks(window->form()->emailLineEdit, "op@example.org");
        window->form()->commentTextEdit->setPlainText(QStringLiteral("Lecture du direct, puis plantage."));
        QTest::mouseClick(window->form()->restartButton, Qt::LeftButton);
        QVERIFY(store.server.waitForRequests("/crash/traitement", 1, 10000));
        // The server holds the request before the client has its answer, so the effects on disk
        // are waited for rather than checked at once.
        QVERIFY(waitUntil([&] { return !QFile::exists(dumpPath); }, 10000));
        QVERIFY(waitUntil([&] { return readFile(DumpSender::log_file_path()).isEmpty(); }, 5000));
        // The log must be emptied, not removed; readFile gives the same result for both.
        QVERIFY(QFile::exists(DumpSender::log_file_path()));
        QVERIFY(reporters().isEmpty());

        const HttpRequest request = store.server.requests("/crash/traitement").first();
        QVERIFY(request.secure);
        QCOMPARE(request.header("referer"), store.server.urlString("/crash/traitement").toUtf8());
        QCOMPARE(request.header("content-length").toInt(), request.body.size());
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        QVERIFY(form.closed);
        // The usual boundary, expected here because the dump and the log do not contain it.
        // boundary_never_occurs_in_the_payload covers a payload that does.
        QCOMPARE(form.boundary, QByteArray("---------------------------10757404324422"));
        const QStringList texts{"os", "product_name", "version", "dumpdate", "email", "comment", "sha_log", "sha_dump"};
        // part gives null for a missing name, so the count is checked before the pointer is used.
        for (const QString &name : texts) {
            QCOMPARE(form.count(name), 1);
            QVERIFY(!form.part(name)->hasFileName);
        }
        // Eight texts and two files make ten parts, which shows that nothing else went along.
        QCOMPARE(form.parts.size(), texts.size() + 2);
        QVERIFY(form.part("os")->data.startsWith("OS "));
        QCOMPARE(form.part("product_name")->data, QByteArray("OSTREL DEDIZA"));
        QCOMPARE(form.part("version")->data, QByteArray("3.4.6_22DID"));
        QCOMPARE(form.part("dumpdate")->data, modified.toString("yyyy-MM-dd HH:mm:ss").toUtf8());
        QCOMPARE(form.part("email")->data, QByteArray("op@example.org"));
        QCOMPARE(form.part("comment")->data, QStringLiteral("Lecture du direct, puis plantage.").toUtf8());
        QCOMPARE(QString::fromLatin1(form.part("sha_log")->data), sha(logText));
        QCOMPARE(QString::fromLatin1(form.part("sha_dump")->data), sha(dump));
        // The files come after the texts, the dump before the log.
        const FormPart &dumpPart = form.parts.at(form.parts.size() - 2);
        const FormPart &logPart = form.parts.last();
        QCOMPARE(dumpPart.name, QStringLiteral("upload_file_minidump"));
        // crash.1234.dmp is announced as crash.dmp: the middle section of the name is dropped.
        QCOMPARE(dumpPart.fileName, QStringLiteral("crash.dmp"));
        QCOMPARE(dumpPart.contentType, QByteArray("application/octet-stream"));
        QCOMPARE(dumpPart.data, dump);
        QCOMPARE(logPart.name, QStringLiteral("upload_file_log"));
        QCOMPARE(logPart.fileName, QStringLiteral("kwlogfile.log"));
        QCOMPARE(logPart.data, logText);
    }

    // The log emptied at its limit (at the next start, its first line) kept
    // its lines as the older part: the report carries both, older first,
    // and sending empties both.
    void report_carries_the_older_log_part()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement",
                        HttpReply::json("{\"upload_file_minidump\":{\"status\":\"OK\"},\"upload_file_log\":{\"status\":\"OK\"}}"));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/crash.77.dmp";
        writeFile(dumpPath, "MDMP");
        const QByteArray older("[16/12/2026 09:59:59.000] {Debug} \"[INFO] live :: last line before the crash\"\n");
        const QByteArray current("[16/12/2026 10:01:00.000] {Debug} \"[INFO] Application :: START\"\n");
        writeFile(LogFile::older_path(), older);
        writeFile(DumpSender::log_file_path(), current);
        // Runs on each way out, a failed check included, because other cases build their details
        // and reports from the same name.
        const auto removeOlder = qScopeGuard([] { QFile::remove(LogFile::older_path()); });

        // Built directly and not through the checker, so the window lives on the stack and ends
        // with the case.
        ReporterWidget window(QStringLiteral("crash.77.dmp"), dumpPath);
        window.show();
        window.form()->commentTextEdit->setPlainText(QStringLiteral("plantage"));
        QTest::mouseClick(window.form()->detailButton, Qt::LeftButton);
        // The details name the current log first and the older one second; the upload joins their
        // contents in the opposite order.
        QVERIFY(window.details_dialog()->text().contains("Fichier journal : kwlogfile.log\nFichier journal précédent : kwlogfile.log.1\n"));
        QTest::keyClicks(window.form()->emailLineEdit, "op@example.org");
        QTest::mouseClick(window.form()->restartButton, Qt::LeftButton);
        QVERIFY(store.server.waitForRequests("/crash/traitement", 1, 10000));
        const HttpRequest request = store.server.requests("/crash/traitement").first();
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        QCOMPARE(form.count("upload_file_log"), 1);
        QCOMPARE(form.part("upload_file_log")->data, older + current);
        // The digest covers the joined bytes, so the service can check the part as it received it.
        QCOMPARE(QString::fromLatin1(form.part("sha_log")->data), sha(older + current));
        QVERIFY(waitUntil([&] { return readFile(DumpSender::log_file_path()).isEmpty(); }, 5000));
        // The older part is removed, whereas the current log stays as an empty file.
        QVERIFY(!QFile::exists(LogFile::older_path()));
    }

    // Links planted at the log's names or as a dump point at another file
    // of the user's: none is followed, read, sent or emptied, and the
    // details say the log is not joined.
    void planted_links_are_not_followed()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement",
                        HttpReply::json("{\"upload_file_minidump\":{\"status\":\"OK\"},\"upload_file_log\":{\"status\":\"OK\"}}"));
        // The text is a mark that can be searched for in the whole request body, whatever part it
        // might land in.
        const QString secret = QDir::homePath() + "/notes-privees.txt";
        const QByteArray secretText("SECRET-TEXT of another file\n");
        writeFile(secret, secretText);
        QDir().mkpath(QFileInfo(DumpSender::log_file_path()).path());
        QDir().mkpath(CrashFileChecker::dump_folder());
        // QFile::link fails on a name that is taken, so files left at both names go first.
        QFile::remove(DumpSender::log_file_path());
        QFile::remove(LogFile::older_path());
        QVERIFY(QFile::link(secret, DumpSender::log_file_path()));
        QVERIFY(QFile::link(secret, LogFile::older_path()));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/linked.dmp";
        // The links go whatever the outcome: the next tests read these names.
        const auto removeLinks = qScopeGuard([&] {
            // Removing a symbolic link deletes the link and leaves the file it points at.
            QFile::remove(DumpSender::log_file_path());
            QFile::remove(LogFile::older_path());
            QFile::remove(dumpPath);
        });
        QVERIFY(QFile::link(secret, dumpPath));

        ReporterWidget window(QStringLiteral("linked.dmp"), dumpPath);
        window.show();
        window.form()->commentTextEdit->setPlainText(QStringLiteral("plantage"));
        QTest::mouseClick(window.form()->detailButton, Qt::LeftButton);
        const QString details = window.details_dialog()->text();
        QVERIFY2(details.contains("Fichier journal non joint : "), qPrintable(details));
        QVERIFY(!details.contains("Fichier journal précédent"));
        QTest::keyClicks(window.form()->emailLineEdit, "op@example.org");
        // Set up before the click, because the box it has to answer appears while the report is
        // being handled.
        DialogAnswerer answerer(30000);
        answerer.accept(QStringLiteral("n'a pas été envoyé"));
        QTest::mouseClick(window.form()->restartButton, Qt::LeftButton);
        // The post is still made: the form goes with its texts although neither file can be
        // joined.
        QVERIFY(store.server.waitForRequests("/crash/traitement", 1, 10000));
        // The service's verdict applied (the log emptied) before anything is checked.
        QVERIFY(waitUntil([&] { return !window.isVisible(); }, 10000));
        // The service took what went, but the dump did not go: a report not
        // sent, said with its reason, and the dump left where it was.
        const QStringList told = boxTexts(answerer, QStringLiteral("Rapport non envoyé"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("le fichier dump est un lien")), qPrintable(told.first()));
        QVERIFY(QFileInfo(dumpPath).isSymLink());
        const HttpRequest request = store.server.requests("/crash/traitement").first();
        QVERIFY(!request.body.contains("SECRET-TEXT"));
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        // The file parts are absent, not present with empty data.
        QCOMPARE(form.count("upload_file_log"), 0);
        QCOMPARE(form.count("upload_file_minidump"), 0);
        // The reply says OK for both files, which for ordinary files removes the dump and empties
        // the log. Emptying through the link would have wiped this file.
        QCOMPARE(readFile(secret), secretText);
    }

    // Something not the log's own file at the older part's name (a folder,
    // a fifo): the details never name it as joined.
    void older_part_that_is_no_file_is_not_named_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a folder") << "folder";
        // A plain open of a fifo for reading waits for a writer, so this row would hang if the
        // details opened it that way.
        QTest::newRow("a fifo") << "fifo";
    }
    void older_part_that_is_no_file_is_not_named()
    {
        QFETCH(QString, planted);
        const QString older = LogFile::older_path();
        QDir().mkpath(QFileInfo(older).path());
        QFile::remove(older);
        const auto removeOlder = qScopeGuard([&] {
            // One of the two calls fits what was planted and the other does nothing: the first is
            // for the folder, the second for the fifo.
            QDir(older).removeRecursively();
            QFile::remove(older);
        });
        if (planted == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(older));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(older).constData(), 0600), 0);
        writeFile(DumpSender::log_file_path(), "[16/12/2026 10:01:00.000] {Debug} \"[INFO] Application :: START\"\n");
        // The dump path is empty, since only the lines about the logs matter here.
        ReporterWidget window(QStringLiteral("crash.78.dmp"), QString());
        window.show();
        QTest::mouseClick(window.form()->detailButton, Qt::LeftButton);
        const QString details = window.details_dialog()->text();
        QVERIFY2(!details.contains("Fichier journal précédent"), qPrintable(details));
        // The current log is a regular file and is still named, whatever stands at the older name.
        QVERIFY(details.contains("Fichier journal : kwlogfile.log\n"));
    }

    // Three clicks on one window: the first lacks a description, the second an e-mail, and the
    // third sends. The request is then read to see what a report without a dump contains.
    void sending_needs_a_description_and_an_email()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement", HttpReply::json("{}"));
        writeFile(DumpSender::log_file_path(), "log line\n");
        CrashFileChecker::open_reporter(QString(), QString());
        QCOMPARE(reporters().size(), 1);
        ReporterWidget *window = reporters().first();
        // With no dump there is no date, and the label has no text at all, not even its caption.
        QCOMPARE(window->form()->crashdateLabel->text(), QString());
        DialogAnswerer answerer(30000);
        answerer.accept(QStringLiteral("descriptif"));
        answerer.accept(QStringLiteral("adresse e-mail"));
        QTest::mouseClick(window->form()->restartButton, Qt::LeftButton);
        QCOMPARE(answerer.last().title, QStringLiteral("Détails non fournis"));
        QCOMPARE(answerer.last().text,
                 QStringLiteral("Veuillez entrer un descriptif de la cause du plantage avant de soumettre le rapport."));
        QCOMPARE(answerer.last().buttons, QStringList({"OK"}));
        // Typed, then erased: the description still counts as given.
        QTest::keyClicks(window->form()->commentTextEdit, "x");
        window->form()->commentTextEdit->clear();
        QTest::mouseClick(window->form()->restartButton, Qt::LeftButton);
        QCOMPARE(answerer.last().title, QStringLiteral("Adresse e-mail non fournis"));
        // Neither refused click reached the network, and the window stays open so that the user
        // can go on.
        QCOMPARE(store.server.requestCount(), 0);
        QVERIFY(window->isVisible());
        // One space is enough for the field to count as filled, and it arrives as typed, as the
        // e-mail check below shows.
        QTest::keyClicks(window->form()->emailLineEdit, " ");
        QTest::mouseClick(window->form()->restartButton, Qt::LeftButton);
        QVERIFY(store.server.waitForRequests("/crash/traitement", 1, 10000));
        const HttpRequest request = store.server.requests().first();
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        // The erased comment passes the check before sending but makes no part. Without a dump,
        // its date and its file part are left out too, so part gives null for all three.
        QVERIFY(!form.part("comment"));
        QVERIFY(!form.part("dumpdate"));
        QVERIFY(!form.part("upload_file_minidump"));
        QCOMPARE(form.part("email")->data, QByteArray(" "));
        // The sha_dump field is there even without a dump, and then holds the same digest as
        // sha_log.
        QCOMPARE(form.part("sha_dump")->data, form.part("sha_log")->data);
        QCOMPARE(form.part("upload_file_log")->data, QByteArray("log line\n"));
    }

    // Each row pairs an answer of the service with the state expected on disk: whether the dump is
    // gone and whether the log is empty.
    void service_verdicts_are_applied_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dumpRemoved");
        QTest::addColumn<bool>("logEmptied");
        QTest::newRow("both accepted") << QByteArray("{\"upload_file_minidump\":{\"status\":\"OK\"},\"upload_file_log\":{\"status\":\"OK\"}}")
                                       << 200 << true << true;
        // NOTOK contains OK in capitals and so counts as accepted for the dump. The answer has no
        // entry for the log, which is kept.
        QTest::newRow("OK inside a longer word") << QByteArray("{\"upload_file_minidump\":{\"status\":\"NOTOK\"}}") << 200
                                                 << true << false;
        // The match is case-sensitive: the same answer as in the first row, in lower case, accepts
        // nothing.
        QTest::newRow("lower-case ok") << QByteArray("{\"upload_file_minidump\":{\"status\":\"ok\"},\"upload_file_log\":{\"status\":\"ok\"}}")
                                       << 200 << false << false;
        // An ERROR with the number 4 as its code removes the dump just as an OK does. The next row
        // has the same code as a string, and there the dump stays.
        QTest::newRow("ERROR with code 4") << QByteArray("{\"upload_file_minidump\":{\"status\":\"ERROR\",\"status_info\":{\"error_code\":4}}}")
                                           << 200 << true << false;
        QTest::newRow("ERROR with code \"4\"")
            << QByteArray("{\"upload_file_minidump\":{\"status\":\"ERROR\",\"status_info\":{\"error_code\":\"4\"}}}") << 200 << false
            << false;
        // The dump refused: the report is not whole, the log is kept.
        QTest::newRow("log accepted only") << QByteArray("{\"upload_file_minidump\":{\"status\":\"ERROR\"},\"upload_file_log\":{\"status\":\"OK\"}}")
                                           << 200 << false << false;
        // The body contains OK, but a verdict is read only from the JSON entries, so both files
        // stay.
        QTest::newRow("not JSON") << QByteArray("<html>OK</html>") << 200 << false << false;
        QTest::newRow("server error") << QByteArray() << 500 << false << false;
    }
    void service_verdicts_are_applied()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement", HttpReply::withStatus(status, reply, "application/json"));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/d.dmp";
        writeFile(dumpPath, "MDMP dump");
        writeFile(DumpSender::log_file_path(), "some log\n");
        LogCapture logs;
        // The sender deletes itself once it is done. QPointer turns null at that moment, which the
        // last check waits for; a plain pointer would dangle.
        QPointer<DumpSender> sender = new DumpSender;
        QSignalSpy finished(sender.data(), &DumpSender::finished);
        sender->send(dumpPath);
        // wait looks for a signal emitted from now on, so finished has to come from the event loop
        // and not from inside send.
        QVERIFY(finished.wait(10000));
        // No wait is needed here: the verdict must already be applied to the files when finished
        // is emitted.
        QTEST(!QFile::exists(dumpPath), "dumpRemoved");
        QTEST(readFile(DumpSender::log_file_path()).isEmpty(), "logEmptied");
        QVERIFY(logs.contains("VURidoVizadu :: send_request_finished + "));
        QVERIFY(waitUntil([&] { return sender.isNull(); }, 5000));
    }

    // What the user typed into the report and what the service answers reach
    // the log with no secret in any form, also once its Base64 and
    // percent-encoded values are decoded.
    void no_secret_of_a_report_reaches_the_log_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("secret");
        // The password is Base64 inside this text, and the first row encodes the whole text again
        // for the address, so the secret lies two layers deep.
        const QByteArray account = "nonce=n-7|user_login=op|user_password=" + QByteArray("Cr-Pw-52").toBase64();
        const QByteArray ok = R"("upload_file_minidump":{"status":"OK"},"upload_file_log":{"status":"OK"})";
        QTest::newRow("kwaccount64 address in the comment")
            << "crash after /index.php?kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding))
            << 200 << "{" + ok + "}" << "Cr-Pw-52";
        QTest::newRow("percent-encoded key in the comment")
            << "page /index.php%3Fkey%3DUK-cr-19 crashed" << 200 << "{" + ok + "}" << "UK-cr-19";
        // With status 500 and no body, this row covers the log of a report that is not taken.
        QTest::newRow("session cookie in the comment")
            << "Cookie: PHPSESSID=ps-cr-66" << 500 << QByteArray() << "ps-cr-66";
        QTest::newRow("token in the service's answer")
            << "it crashed" << 200 << "{" + ok + R"(,"token":"tk-cr-73"})" << "tk-cr-73";
        // Here the secret comes only from the service's answer, in Base64; the comment holds none.
        QTest::newRow("Base64 key in a refusal")
            << "it crashed" << 500
            << "{\"error\":\"" + QByteArray("bad key=UK-cr-b64-4").toBase64() + "\"}" << "UK-cr-b64-4";
    }
    void no_secret_of_a_report_reaches_the_log()
    {
        QFETCH(QString, comment);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, secret);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement", HttpReply::withStatus(status, reply, "application/json"));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/d.dmp";
        writeFile(dumpPath, "MDMP dump");
        writeFile(DumpSender::log_file_path(), "some log\n");
        LogCapture logs;
        QPointer<DumpSender> sender = new DumpSender;
        sender->set_comment(comment);
        sender->set_email("op@example.org");
        QSignalSpy finished(sender.data(), &DumpSender::finished);
        sender->send(dumpPath);
        QVERIFY(finished.wait(10000));
        // The report carries the comment unchanged; leaving the secret out concerns the log alone.
        // This also proves that the comment really went through the sender.
        QVERIFY(store.server.requests("/crash/traitement").first().body.contains(comment.toUtf8()));
        // Both lines must be present: a log in which nothing was written would pass the search
        // below without proving anything.
        QVERIFY(logs.contains("VURidoVizadu :: send :: add to header :: comment/"));
        QVERIFY(logs.contains("VURidoVizadu :: send_request_finished + "));
        const QStringList found = secretsInLog(logs.lines(), {secret});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        QVERIFY(waitUntil([&] { return sender.isNull(); }, 5000));
    }

    void boundary_never_occurs_in_the_payload()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement", HttpReply::json("{}"));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/b.dmp";
        // The dump holds the usual boundary as a complete close-delimiter line. With that
        // boundary, a reader would end the body there and lose the rest of the dump.
        const QByteArray dump = "MDMP\r\n-----------------------------10757404324422--\r\nrest";
        writeFile(dumpPath, dump);
        writeFile(DumpSender::log_file_path(), "log\n");
        auto *sender = new DumpSender;
        sender->send(dumpPath);
        // Only the request matters here, so neither the verdict nor the end of the sender is
        // waited for.
        QVERIFY(store.server.waitForRequests(1, 10000));
        const HttpRequest request = store.server.requests().first();
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        // A different boundary must have been chosen, one the dump does not contain, and the dump
        // must then come through whole.
        QVERIFY(form.boundary != QByteArray("---------------------------10757404324422"));
        QVERIFY(!dump.contains(form.boundary));
        QCOMPARE(form.part("upload_file_minidump")->data, dump);
    }

    // A dump's name comes from the folder: quotes and line breaks in it stay
    // inside the quotes of its part's header.
    void dump_names_cannot_break_their_part_data()
    {
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << "crash" << "crash.dmp";
        // A quote becomes %22, a carriage return %0D and a line feed %0A. The rows below show that
        // spaces, colons and accents go as they are.
        QTest::newRow("quote") << "a\"b" << "a%22b.dmp";
        // Left as it is, this name would end the header block with its blank line, and the part's
        // data would begin at fake.
        QTest::newRow("header smuggled by a line break")
            << "x\r\nX-Injected: 1\r\n\r\nfake" << "x%0D%0AX-Injected: 1%0D%0A%0D%0Afake.dmp";
        QTest::newRow("line feed only") << "x\ny" << "x%0Ay.dmp";
        QTest::newRow("accents kept") << "plantage-été" << "plantage-été.dmp";
    }
    void dump_names_cannot_break_their_part()
    {
        QFETCH(QString, baseName);
        QFETCH(QString, sent);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement", HttpReply::json("{}"));
        // Linux allows quotes and line breaks in file names, so such a dump can exist on disk.
        const QString dumpPath = CrashFileChecker::dump_folder() + "/" + baseName + ".dmp";
        const QByteArray dump = "MDMP dump bytes";
        writeFile(dumpPath, dump);
        writeFile(DumpSender::log_file_path(), "log\n");
        auto *sender = new DumpSender;
        sender->send(dumpPath);
        QVERIFY(store.server.waitForRequests(1, 10000));
        const HttpRequest request = store.server.requests().first();
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        QVERIFY(form.closed);
        // One dump part, with its own content type and exact data, shows that the name opened no
        // header or part of its own.
        QCOMPARE(form.count("upload_file_minidump"), 1);
        // The reader stops at the first quote, so an unescaped a"b.dmp would come out as just a.
        QCOMPARE(form.part("upload_file_minidump")->fileName, sent);
        QCOMPARE(form.part("upload_file_minidump")->contentType, QByteArray("application/octet-stream"));
        QCOMPARE(form.part("upload_file_minidump")->data, dump);
        QCOMPARE(form.part("upload_file_log")->data, QByteArray("log\n"));
        // The reply {} has no verdict for the dump, so it may still be on disk.
        QFile::remove(dumpPath);
    }

    void oversized_files_are_capped()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/crash/traitement", HttpReply::json("{}"));
        const QString dumpPath = CrashFileChecker::dump_folder() + "/huge.dmp";
        writeFile(dumpPath, "MDMP");
        // resize lengthens the file to one byte over the limit without the test having to write
        // all those bytes.
        QVERIFY(QFile(dumpPath).resize(DumpSender::kMaxDumpBytes + 1));
        // The log is 4096 bytes over its limit and its last ten bytes are a mark. What is kept
        // must be the end of the file, where the newest lines are, not the start.
        QByteArray logText(DumpSender::kMaxLogBytes + 4096, 'a');
        logText.replace(logText.size() - 10, 10, "last line\n");
        writeFile(DumpSender::log_file_path(), logText);
        LogCapture logs;
        auto *sender = new DumpSender;
        sender->send(dumpPath);
        QVERIFY(store.server.waitForRequests(1, 20000));
        const HttpRequest request = store.server.requests().first();
        // The 64 KiB on top of the log leave room for the texts and the part headers, but not for
        // the dump.
        QVERIFY(request.body.size() < DumpSender::kMaxLogBytes + 64 * 1024);
        const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
        QVERIFY(form.valid);
        QVERIFY(!form.part("upload_file_minidump"));
        QCOMPARE(form.part("upload_file_log")->data.size(), DumpSender::kMaxLogBytes);
        QVERIFY(form.part("upload_file_log")->data.endsWith("last line\n"));
        QVERIFY(logs.contains("[WARN] VURidoVizadu :: send :: dump too large, not sent"));
    }

    // Refusing to send treats the files as an accepted report does, the dump removed and the log
    // emptied, but makes no request. The checks follow the click without a wait, so all of it has
    // to happen within the click.
    void discarding_removes_the_dump_and_empties_the_log()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QString dumpPath = CrashFileChecker::dump_folder() + "/x.dmp";
        writeFile(dumpPath, "MDMP");
        writeFile(DumpSender::log_file_path(), "log\n");
        CrashFileChecker::check();
        QCOMPARE(reporters().size(), 1);
        QTest::mouseClick(reporters().first()->form()->quitButton, Qt::LeftButton);
        QVERIFY(!QFile::exists(dumpPath));
        QVERIFY(QFile::exists(DumpSender::log_file_path()));
        QVERIFY(readFile(DumpSender::log_file_path()).isEmpty());
        QVERIFY(reporters().isEmpty());
        QCOMPARE(store.server.requestCount(), 0);
    }

    // A report that did not reach the service, or that the service did not
    // take, is told to the user in French, host and reason, never the
    // service's address; the dump stays to be offered again. One that was
    // taken closes the window without a word. A dump that can never go (over
    // 64 MiB) is told once, with what to do, and is not offered again.
    void a_report_not_sent_is_told_data()
    {
        // The service column picks the set-up in the case below. The oversized and other account
        // rows differ by their dump, and the service accepts both files there.
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("logEmptied");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("offeredAgain");
        // The default reply accepts the dump and has no entry for the log, so the report counts as
        // sent while the log keeps its lines.
        QTest::newRow("taken") << "ok" << true << false << "" << false;
        QTest::newRow("certificate refused") << "self-signed" << false << false << "connexion sécurisée avec 127.0.0.1:"
                                             << true;
        // A time-out is told as one, not as a cancellation nobody asked for.
        QTest::newRow("silent service") << "silent" << false << false << "n'a pas répondu en 2 s" << true;
        // Both time-out rows set 1500 ms and expect 2 s in the text: the limit is told in whole
        // seconds, and not cut down to 1.
        QTest::newRow("service that takes the report and never answers")
            << "hanging" << false << false << "n'a pas répondu en 2 s" << true;
        QTest::newRow("service error") << "error" << false << false << "a répondu HTTP 500 (erreur interne du serveur)"
                                       << true;
        // The error status wins over a body that claims both files were kept.
        QTest::newRow("service error whose body accepts the files")
            << "error accepting" << false << false << "a répondu HTTP 500" << true;
        // The log goes and is taken, the dump cannot go: not a sent report,
        // and the log that tells what led to the crash is kept.
        QTest::newRow("dump over 64 MiB") << "oversized" << false << false << "dépasse 64 Mo" << false;
        // An earlier dump of that name set aside stays as it was.
        QTest::newRow("dump over 64 MiB, its name set aside before")
            << "oversized again" << false << false << "dépasse 64 Mo" << false;
        // A link planted at that name, pointing at no file yet: the dump is
        // neither copied to where it points nor told as kept under the link.
        QTest::newRow("dump over 64 MiB, a dangling link at its set-aside name")
            << "oversized past a link" << false << false << "dépasse 64 Mo" << false;
        // The sender reads only the user's own files: the log goes, the dump
        // does not, whatever the service says of the log; the log stays.
        QTest::newRow("dump written under another account")
            << "other account" << false << false << "écrit sous un autre compte" << true;
    }
    // Sends one report per row through the window and checks that the box, the files on disk and
    // what is offered next agree with each other.
    void a_report_not_sent_is_told()
    {
        QFETCH(QString, service);
        QFETCH(bool, sent);
        QFETCH(bool, logEmptied);
        QFETCH(QString, reason);
        QFETCH(bool, offeredAgain);
        if (service == "other account" && ::geteuid() != 0)
            QSKIP("giving the dump to another account needs root");
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QByteArray bothTaken("{\"upload_file_minidump\":{\"status\":\"OK\"},\"upload_file_log\":{\"status\":\"OK\"}}");
        HttpReply reply = HttpReply::json("{\"upload_file_minidump\":{\"status\":\"OK\"}}");
        if (service == "error")
            reply = HttpReply::withStatus(500, QByteArray(), "application/json");
        else if (service == "error accepting")
            reply = HttpReply::withStatus(500, bothTaken, "application/json");
        else if (service.startsWith("oversized") || service == "other account")
            reply = HttpReply::json(bothTaken);
        else if (service == "hanging")
            reply = HttpReply::stalled();
        store.server.on("POST", "/crash/traitement", reply);
        auto &certs = TestCertificates::instance();
        // Both peers are declared outside the branches, so the one in use keeps listening until
        // the report has ended.
        TestHttpServer selfSigned;
        SilentPeer silent(SilentPeer::Mode::TlsSilent);
        if (service == "self-signed") {
            QVERIFY(selfSigned.listen(QHostAddress::LocalHost, certs.selfSigned().certPath, certs.selfSigned().keyPath));
            selfSigned.on("POST", "/crash/traitement", HttpReply::json("{\"upload_file_minidump\":{\"status\":\"OK\"}}"));
            store.setCrashUrl(selfSigned.urlString("/crash"));
        } else if (service == "silent") {
            QVERIFY(silent.listen(QHostAddress::LocalHost, certs.server().certPath, certs.server().keyPath));
            store.setCrashUrl(silent.url("/crash").toString());
        }
        const QString dumpPath = CrashFileChecker::dump_folder() + "/told.dmp";
        const QString earlier = DumpSender::set_aside_path(dumpPath);
        // When something already holds the set-aside name, be it a file or a dangling link, the
        // dump must go to the same name with -2 added.
        const bool nameTaken = service == "oversized again" || service == "oversized past a link";
        const QString setAside = nameTaken ? earlier + "-2" : earlier;
        // The test never creates this file, which is what makes the link dangling. It must still
        // be missing at the end, as proof that nothing was written through the link.
        const QString linkTarget = CrashFileChecker::dump_folder() + "/../pointed-at";
        // Declared after the store, so it runs first, while the store's HOME still exists.
        const auto removeDumps = qScopeGuard([&] {
            QFile::remove(dumpPath);
            QFile::remove(earlier);
            QFile::remove(setAside);
            QFile::remove(linkTarget);
        });
        writeFile(dumpPath, "MDMP dump");
        if (service == "oversized again")
            writeFile(earlier, "MDMP earlier");
        if (service == "oversized past a link")
            QVERIFY(QFile::link(linkTarget, earlier));
        if (service.startsWith("oversized"))
            QVERIFY(QFile(dumpPath).resize(DumpSender::kMaxDumpBytes + 1));
        // This row runs as root, which can read the file anyway, so the refusal has to come from a
        // look at the owner and not from a failed open.
        if (service == "other account")
            QCOMPARE(::chown(QFile::encodeName(dumpPath).constData(), 65534, 65534), 0);
        writeFile(DumpSender::log_file_path(), "some log\n");

        CrashFileChecker::open_reporter(QStringLiteral("told.dmp"), dumpPath);
        QCOMPARE(reporters().size(), 1);
        ReporterWidget *window = reporters().first();
        // Short only where the row ends through it: a slow machine never
        // turns a report the service takes into one not sent.
        window->set_upload_timeout_ms(service == "silent" || service == "hanging" ? 1500 : 60000);
        DialogAnswerer answerer(30000);
        answerer.accept(QStringLiteral("n'a pas été envoyé"));
        QTest::keyClicks(window->form()->emailLineEdit, "op@example.org");
        window->form()->commentTextEdit->setPlainText(QStringLiteral("plantage"));
        QTest::mouseClick(window->form()->restartButton, Qt::LeftButton);
        // A second click while the report goes sends nothing more.
        QTest::mouseClick(window->form()->restartButton, Qt::LeftButton);
        // The window closes in both outcomes, and any box has been shown and answered by then, so
        // the checks below need no further wait.
        QVERIFY(waitUntil([&] { return reporters().isEmpty(); }, 15000));
        if (sent) {
            QVERIFY(answerer.seen().isEmpty());
            QVERIFY(!QFile::exists(dumpPath));
            // One request for two clicks.
            QCOMPARE(store.server.requestCount(), 1);
        } else {
            QCOMPARE(answerer.seen().size(), 1);
            const QString told = answerer.seen().first().text;
            QCOMPARE(answerer.seen().first().title, QStringLiteral("Rapport non envoyé"));
            QVERIFY2(told.contains(reason), qPrintable(told));
            // The text promises a new offer exactly in the rows where the dump stays under its own
            // name.
            QCOMPARE(told.contains(QStringLiteral("proposé à nouveau")), offeredAgain);
            // Qt's English text, with the service's whole address, stays in the log.
            QVERIFY2(!told.contains(QStringLiteral("://")) && !told.contains(QStringLiteral("/crash/traitement"))
                         && !told.contains(QStringLiteral("Error")),
                     qPrintable(told));
            // What the box says is what the disk holds.
            if (offeredAgain) {
                QVERIFY(QFile::exists(dumpPath));
            } else {
                // Kept out of the start's offers, where the box says it is.
                QVERIFY(!QFile::exists(dumpPath));
                // setAside is the plain name, or the one with -2 in the two rows where the plain
                // name was taken.
                QVERIFY(QFile::exists(setAside));
                QVERIFY2(told.contains(setAside) && told.contains(QStringLiteral("Il ne vous sera plus proposé")),
                         qPrintable(told));
                // A new check must open nothing: the set-aside file no longer counts as a dump.
                CrashFileChecker::check();
                QVERIFY(reporters().isEmpty());
                if (service == "oversized again")
                    QCOMPARE(readFile(earlier), QByteArray("MDMP earlier"));
                if (service == "oversized past a link") {
                    // The link is still a link and its target still does not exist, so the dump
                    // neither replaced it nor went through it.
                    QVERIFY(QFileInfo(earlier).isSymLink());
                    QVERIFY(!QFileInfo::exists(linkTarget));
                }
            }
        }
        // All rows expect the log to keep its lines, also those where the service answers OK for
        // it but the dump did not go.
        QCOMPARE(readFile(DumpSender::log_file_path()).isEmpty(), logEmptied);
    }

    void details_list_what_will_be_sent()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QString dumpPath = CrashFileChecker::dump_folder() + "/x.dmp";
        // A fixed modification time lets the whole text be compared, date included.
        writeFile(dumpPath, "MDMP", QDateTime(QDate(2026, 12, 15), QTime(8, 30, 5)));
        ReporterWidget window(QStringLiteral("x.dmp"), dumpPath);
        window.show();
        window.form()->commentTextEdit->setPlainText(QStringLiteral("figé"));
        QTest::mouseClick(window.form()->detailButton, Qt::LeftButton);
        DetailDialog *details = window.details_dialog();
        QVERIFY(details && details->isVisible());
        // The OS line is put together here from QSysInfo, so the case does not depend on the
        // machine it runs on.
        const QString expected = QStringLiteral("Les informations suivantes seront envoyées:\n\n")
                                 + "OS : OS " + QSysInfo::productType() + "_" + QSysInfo::kernelVersion() + "_"
                                 + QSysInfo::currentCpuArchitecture() + "\n"
                                 + "Nom produit : OSTREL DEDIZA\nVersion : 3.4.6_22DID\n"
                                 + "Fichier journal : kwlogfile.log\n"
                                 + "Date du dump : 2026-12-15 08:30:05\nCommentaires: figé\n";
        QCOMPARE(details->text(), expected);
        // Built once: an e-mail typed afterwards is not listed.
        QTest::keyClicks(window.form()->emailLineEdit, "a@b.c");
        details->close();
        QTest::mouseClick(window.form()->detailButton, Qt::LeftButton);
        // The same object comes back: closing the dialog hides it without deleting it, and its
        // text is not built again.
        QCOMPARE(window.details_dialog(), details);
        QCOMPARE(details->text(), expected);
    }

    void language_change_resets_the_form()
    {
        // No file exists at this path, so the window has no date to show after the caption.
        ReporterWidget window(QStringLiteral("x.dmp"), QStringLiteral("/nonexistent/x.dmp"));
        QSignalSpy comments(&window, &ReporterWidget::commentChanged);
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers the change at once, so its effects can be read on the next line
        // without an event loop.
        QApplication::sendEvent(&window, &change);
        QCOMPARE(window.form()->crashdateLabel->text(), QStringLiteral("Date de génération du fichier dump : "));
        // Asks only that the signal came, not how often the reset touches the comment.
        QVERIFY(comments.count() >= 1);
    }

    void sender_refuses_a_plain_service_and_never_starts_programs()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        // Same host and port as the store with only the scheme changed, so the scheme is the one
        // reason for the refusal.
        store.setCrashUrl(QStringLiteral("http://") + store.server.hostPort());
        LogCapture logs;
        QPointer<DumpSender> sender = new DumpSender;
        QVERIFY(!sender->service_url().isValid());
        // Neither call may start anything or end the application: the rest of the case runs only
        // if both return.
        sender->start_program();
        sender->start_program_and_quit();
        QVERIFY(logs.contains("[WARN] VURidoVizadu :: start_program :: not available on Linux, nothing started"));
        QVERIFY(logs.contains("[WARN] VURidoVizadu :: start_program_and_quit :: not available on Linux, nothing started"));
        sender->send(QString());
        QVERIFY(logs.contains("[ERROR] Http_singleton :: update/crash_url :: refused, an https address is required"));
        QVERIFY(logs.contains("[ERROR] VURidoVizadu :: send :: no crash-report service address, nothing sent"));
        // A sender that has nowhere to send to still deletes itself, just as after a report that
        // went out.
        QVERIFY(waitUntil([&] { return sender.isNull(); }, 5000));
        QCOMPARE(store.server.requestCount(), 0);
    }
};

OSTREL_TEST(TestCrashReports)
#include "tst_crash_reports.moc"
