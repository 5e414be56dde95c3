/*
 * Runs a multi-file job as one row: files are fetched one after another by a KWDownload_thread,
 * checked by digest, and archives are unpacked on threads of their own. An entry leaves
 * remaining_list when its transfer ends and joins downloaded_list or failed_list.
 * get_data_with_libcurl starts a transfer, item_finished or error takes its end, and a job that
 * runs through reaches finished after its last extraction. halted marks a stop or pause and turns
 * late results away. Digests wait in m_unrecorded until record_files writes them, which has to
 * happen before the row goes.
 */
#include "downloads/DownloadMultiItems_Presentation.h"

#include "app/Digest.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ThreadRelease.h"
#include "downloads/ArchiveExtractor.h"
#include "downloads/ExtractedFilesJournal.h"
#include "downloads/KWDownload_log.h"
#include "downloads/KWDownload_thread.h"
#include "downloads/SqueezeLabel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <utility>

#include <sys/stat.h>
#include <limits>
#include <memory>

namespace {

const QString kLog = QStringLiteral("Download Multi Items Presentation :: ");
// Refused archives the row names, and the length of each reason it shows;
// the log keeps every reason whole.
constexpr qsizetype kShownFailures = 10;
constexpr qsizetype kReasonLength = 300;

void logi(const QString &text)
{
    log(QStringLiteral("[INFO] ") + kLog + text);
}

// One override shared by all rows, empty until set_retry_delay fills it. As a static inside the
// function it is built at its first use, whatever the order in which the program's globals are
// built.
std::function<int(int)> &delay_function()
{
    static std::function<int(int)> delay;
    return delay;
}

bool is_archive(const DownloadFileEntry &entry)
{
    return entry.file_name().contains(QLatin1String(".kwtar")) || entry.file_name().contains(QLatin1String(".zip"));
}

// Only a click on "Oui" gives true: a box closed in another way counts as a no.
bool ask(const QString &text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmation"), text, QMessageBox::NoButton, nullptr);
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace

// A new job: its files are entered in the download journal at once, before the first transfer, so
// a quit in between does not lose them. Nothing is fetched until start_downloading_item.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &files,
                                                                 const QString &folder, QWidget *parent)
    : Presentation_Interface(parent), remaining_list(files), m_folder(folder)
{
    log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct with manager"));
    setup_row();
    KWDownload_log::register_files(remaining_list);
    name_text = tr("%1 fichiers").arg(remaining_list.size());
    fileNameLabel->setText(name_text);
}

// Builds the row of a job that is not running, from what is left and what is done. With 3 files
// done and 2 left it reads "3 / 5 fichiers téléchargés"; with nothing done, the files left are
// shown as failed. The journal is not written here.
DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &remaining,
                                                                 const QList<DownloadFileEntry> &downloaded,
                                                                 const QString &folder)
    : Presentation_Interface(nullptr), remaining_list(remaining), downloaded_list(downloaded), m_folder(folder)
{
    log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct"));
    log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct :: download         ")
        + QString::number(remaining.size()));
    log(QStringLiteral("[INFO] Download MultiItems Presentation :: Construct :: download done    ")
        + QString::number(downloaded.size()));
    if (remaining.isEmpty())
        name_text = tr("%1 fichiers téléchargés").arg(downloaded.size());
    else if (downloaded.isEmpty())
        name_text = tr("%1 fichiers en erreurs").arg(remaining.size());
    else
        name_text = tr("%1 / %2 fichiers téléchargés").arg(downloaded.size()).arg(remaining.size() + downloaded.size());
    if (!remaining.isEmpty()) {
        // Sizes are added in the listing's unit, KiB, which the progress code expects of
        // total_size. A size that cannot be read adds 0.
        qint64 sum = 0;
        for (const DownloadFileEntry &entry : remaining)
            sum += qint64(entry.file_size().toULongLong());
        total_size = sum;
    }
    // setup_row hides the buttons and clears the state flags, so what this row shows and its
    // finished state have to be set after it.
    setup_row();
    tryAgainButton->setEnabled(!remaining.isEmpty());
    tryAgainButton->setVisible(!remaining.isEmpty());
    fileNameLabel->setText(name_text);
    if (!m_folder.isEmpty()) {
        downloadInfoLabel->show();
        downloadInfoLabel->setText(m_folder);
    }
    m_finished = true;
    m_started = false;
    m_error = false;
    if (!downloaded.isEmpty()) {
        output_file.setFileName(downloaded.first().absolute_path());
        openRepButton->setEnabled(true);
        openRepButton->show();
    }
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    apply_row_look();
}

DownloadMultiItems_Presentation::~DownloadMultiItems_Presentation()
{
    // The transfer is stopped and waited for first, so that no thread works for a row being
    // destroyed; the digests still waiting are then written, as the timer will not fire again.
    release_thread();
    record_files();
    // A row that goes stops its extractions the way a quit does: the entry
    // under way leaves nothing, the archive and its journal record stay, and
    // the job resumes at the next start. Their threads end on their own; the
    // quit knows them until then.
    for (const Extraction &running : std::as_const(m_extractions)) {
        if (!running.thread)
            continue;
        logi(QStringLiteral("extraction stopped with its row :: ") + running.archive);
        running.stop->store(true);
    }
}

void DownloadMultiItems_Presentation::setup_row()
{
    // Groups the digests of files that end within the same second into one write of the journal. A
    // quit within that second is covered by aboutToQuit, which writes them at once.
    m_recordTimer = new QTimer(this);
    m_recordTimer->setSingleShot(true);
    m_recordTimer->setInterval(1000);
    connect(m_recordTimer, &QTimer::timeout, this, &DownloadMultiItems_Presentation::record_files);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &DownloadMultiItems_Presentation::record_files);
    m_finished = m_started = m_error = false;
    halted = user_stop = false;
    tryAgainButton->hide();
    stopButton->hide();
    pauseButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::stop_button);
    connect(pauseButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::pause_button);
    connect(openButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::tryAgain);
}

QLabel *DownloadMultiItems_Presentation::info_label() const
{
    return downloadInfoLabel;
}

QLabel *DownloadMultiItems_Presentation::file_name_label() const
{
    return fileNameLabel;
}

void DownloadMultiItems_Presentation::set_retry_delay(std::function<int(int)> delay)
{
    delay_function() = std::move(delay);
}

// Doubles the wait at each try: error() asks for tries 0 to 4, which gives 1, 2, 4, 8 and 16
// seconds. A function set with set_retry_delay replaces the whole rule.
int DownloadMultiItems_Presentation::retry_delay(int retry)
{
    if (delay_function())
        return delay_function()(retry);
    return 1000 * (1 << retry);
}

// Asks the server for the file's digest along with the file: /a?x=1 becomes /a?x=1&file_hash=1,
// and /a becomes /a?file_hash=1. An address that already has file_hash comes back unchanged, so a
// second call adds nothing. The markers are looked for anywhere in the address, not just at its
// end.
QString DownloadMultiItems_Presentation::with_hash_request(const QString &url)
{
    for (const char *marker : {".exe", ".dmg", ".zip", "file_hash"}) {
        if (url.contains(QLatin1String(marker)))
            return url;
    }
    // A query item of its own: appended as text it would go into the path
    // of an address without a query.
    QUrl address(url, QUrl::TolerantMode);
    QUrlQuery query(address);
    query.addQueryItem(QStringLiteral("file_hash"), QStringLiteral("1"));
    address.setQuery(query);
    return address.toString(QUrl::FullyEncoded);
}

void DownloadMultiItems_Presentation::init()
{
    m_finished = false;
    m_started = true;
    m_error = false;
}

void DownloadMultiItems_Presentation::setFinished()
{
    logi(QStringLiteral("setFinished"));
    m_finished = true;
    m_started = false;
    m_error = false;
}

void DownloadMultiItems_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

// The hidden retry button is part of the state: a finished row that offers a retry is not a
// success. isHidden() tells whether the button itself was hidden, so the answer stays right while
// the row is not on screen.
bool DownloadMultiItems_Presentation::downloadedSuccessfully() const
{
    return !halted && m_finished && tryAgainButton->isHidden();
}

QString DownloadMultiItems_Presentation::sizeString(qint64 bytes) const
{
    return size_text(bytes, tr("o"), tr("ko"), tr("Mo"), tr("Go"));
}

// Starts the job, or starts it again, at the first entry of remaining_list. An entry leaves that
// list only once its transfer has ended, so a file cut by a stop or pause is fetched again first.
void DownloadMultiItems_Presentation::start_downloading_item()
{
    logi(QStringLiteral("start downloading item"));
    paused = false;
    setStarted();
    stopButton->setEnabled(true);
    stopButton->show();
    pauseButton->setEnabled(true);
    pauseButton->show();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    // pause() renames this button "Reprendre"; it gets its usual text back here.
    tryAgainButton->setText(QStringLiteral("Relancer"));
    elapsed.restart();
    downloadInfoLabel->clear();
    progressBar->setMinimum(0);
    // The bar counts KiB in an int, so a larger total is cut to the largest int.
    progressBar->setMaximum(int(qBound(qint64(0), total_size, qint64(std::numeric_limits<int>::max()))));
    progressBar->setValue(0);
    // Nothing is left to fetch: the row goes straight to its end, because first() needs an entry.
    if (remaining_list.isEmpty()) {
        finished();
        return;
    }
    current_entry = remaining_list.first();
    current_url = current_entry.file_url();
    name_text = current_entry.absolute_path();
    logi(QStringLiteral("start downloading item :: ") + name_text);
    init();
    current_url = with_hash_request(current_url);
    get_data_with_libcurl(current_url);
}

// Ends the current transfer and waits for it. The row is disconnected first, so that what the
// thread signals while stopping does not reach it as an error or an end. The wait has to come
// before the delete: destroying a QThread that still runs aborts the program. It blocks the caller
// until the transfer has noticed the stop.
void DownloadMultiItems_Presentation::release_thread()
{
    if (!download_thread)
        return;
    download_thread->disconnect(this);
    logi(QStringLiteral("get data with libcurl :: delete download thread :: is running ")
         + (download_thread->isRunning() ? "1" : "0"));
    download_thread->set_stop();
    download_thread->wait();
    delete download_thread;
    download_thread = nullptr;
}

void DownloadMultiItems_Presentation::get_data_with_libcurl(const QString &url)
{
    logi(QStringLiteral("get data with libcurl"));
    // One thread serves one file, so the previous one has to be gone before its pointer is
    // overwritten.
    release_thread();
    bytes_received = 0;
    download_thread = new KWDownload_thread(this, url);
    download_thread->set_expected_sha256(current_entry.sha256());
    // The disk keeps room for the day's journal to take this file and those
    // waiting to be recorded: no more, so that a nearly full disk still
    // takes what fits.
    if (!current_entry.archive_path().isEmpty())
        download_thread->set_journal(JSONparser::hash_journal_path(current_entry), m_unrecorded.size() + 1);
    // Signals sent from the worker are queued to the thread of the receiving object. The lambdas
    // below take the row as context for that reason: the labels and buttons they change may be
    // touched on the interface's thread only.
    connect(download_thread, &KWDownload_thread::downloadProgress, this,
            qOverload<qint64, qint64>(&DownloadMultiItems_Presentation::downloadProgress));
    connect(download_thread, &KWDownload_thread::download_finished, this,
            &DownloadMultiItems_Presentation::item_finished);
    connect(download_thread, &KWDownload_thread::download_error, this,
            qOverload<const QString &, const QString &>(&DownloadMultiItems_Presentation::error));
    connect(download_thread, &KWDownload_thread::statusChanged, this, &Presentation_Interface::statusChanged);
    connect(download_thread, &KWDownload_thread::show_status, this, [this](const QString &text) {
        downloadInfoLabel->show();
        downloadInfoLabel->setText(text);
    });
    connect(download_thread, &KWDownload_thread::offer_retry, this, [this] { offer_retry(); });
    connect(download_thread, &KWDownload_thread::hide_open_folder, this, [this] {
        openRepButton->setEnabled(false);
        openRepButton->hide();
    });
    connect(download_thread, &KWDownload_thread::show_file_name, fileNameLabel, &QLabel::setText);
    download_thread->start(QThread::InheritPriority);
}

void DownloadMultiItems_Presentation::downloadProgress(qint64 bytesReceived, qint64)
{
    // A report queued before the stop must not write over the text that says the job has stopped.
    if (halted)
        return;
    bytes_received = bytesReceived;
    // Without a total size the bar counts files: 3 fetched and 1 failed out of 10 show 4 of 10.
    // With one it counts KiB: 1048576 bytes done and 524288 of the current file make 1536, out of
    // 2048 for a job of 2 MiB.
    if (total_size < 1) {
        progressBar->setMaximum(int(remaining_list.size() + downloaded_list.size() + failed_list.size()));
        progressBar->setValue(int(failed_list.size() + downloaded_list.size()));
    } else {
        progressBar->setMaximum(int(qMin(total_size, qint64(std::numeric_limits<int>::max()))));
        progressBar->setValue(int(qMin((bytes_received + bytes_done) / 1024, qint64(std::numeric_limits<int>::max()))));
    }
    updateInfoLabel();
}

void DownloadMultiItems_Presentation::updateInfoLabel()
{
    const qint64 received = bytes_received + bytes_done;
    const qint64 total = total_size * 1024;
    const qint64 ms = elapsed.isValid() ? elapsed.elapsed() : 0;
    // Average speed since the start, not the speed of the moment. 10485760 bytes in 5000 ms give
    // 2097152 per second; with 104857600 in all, 94371840 are left, hence 45 seconds.
    const double speed = ms >= 1 ? double(received) * 1000.0 / double(ms) : 0.0;
    double left = 0;
    bool minutes = false;
    if (speed > 0) {
        left = double(total - received) / speed;
        // Above 60 seconds the time is given in whole minutes, rounded down: 150 seconds are shown
        // as 2 minutes. A rest under one second is shown as 1, not 0.
        if (left > 60) {
            left /= 60;
            minutes = true;
        }
        left = std::floor(left);
        if (left == 0)
            left = 1;
    }
    const int done = int(downloaded_list.size());
    const int all = int(remaining_list.size() + downloaded_list.size());
    QString text;
    if (downloadedSuccessfully()) {
        text = received == total ? sizeString(QFileInfo(output_file.fileName()).size())
                                 : tr("%1 / %2 fichier(s) - Arrété").arg(done).arg(all);
    } else {
        QString rest;
        if (total > 0 && speed > 0)
            rest = tr("- %1 %2 restantes").arg(qint64(left)).arg(minutes ? tr("minutes") : tr("secondes"));
        text = tr("%1 / %2 fichier(s) ( %3/s %4 )")
                   .arg(done)
                   .arg(all)
                   .arg(sizeString(qint64(qint32(qMin(speed, 2147483647.0)))))
                   .arg(rest);
    }
    downloadInfoLabel->setText(text);
}

// Tells whether the file just fetched counts as downloaded; extracting becomes true only for an
// archive that passed, which the caller then unpacks. An empty written_sha fails at once. An empty
// announced or listed digest is not compared, so a file given neither passes on being there under
// its name.
bool DownloadMultiItems_Presentation::accept_current(const QString &file_sha, const QString &written_sha,
                                                     bool *extracting)
{
    *extracting = false;
    const QString path = current_entry.absolute_path();
    const QString listed = current_entry.sha256();
    if (!file_sha.isEmpty())
        logi(QStringLiteral("item finished :: file digest :: ") + file_sha);
    if (written_sha.isEmpty()) {
        log("[ERROR] " + kLog + "item finished :: failed to open file " + path);
        return false;
    }
    logi(QStringLiteral("item finished :: check sha :: ") + written_sha);
    // What was written is checked against every digest given for it: the
    // one announced with the file and the one of the listing. The transfer
    // made the same check before naming the file: bytes that fail it were
    // never put under the name, and a copy already there is left alone.
    const bool header_ok = file_sha.isEmpty() || Digest::sameHex(file_sha, written_sha);
    const bool listing_ok = listed.isEmpty() || Digest::sameHex(listed, written_sha);
    // The entry now carries the digest of the bytes written, and takes it along into m_unrecorded.
    // The listed digest was copied above, before this line replaces it.
    current_entry.set_sha256(written_sha);
    if (!header_ok || !listing_ok) {
        log("[ERROR] " + kLog + "item finished :: sha mismatch :: " + path
            + (QFileInfo(path).isFile() ? QStringLiteral(" :: the copy already there is kept") : QString()));
        return false;
    }
    // A matching digest is about the bytes received; the file must also stand under its name
    // before it counts.
    if (!QFileInfo(path).isFile()) {
        log("[ERROR] " + kLog + "item finished :: failed to open file " + path);
        return false;
    }
    logi(QStringLiteral("item finished :: ") + path);
    logi(QStringLiteral("item finished :: get file sha :: ") + written_sha);
    if (is_archive(current_entry)) {
        logi(QStringLiteral("item finished :: archive path ") + path);
        logi(QStringLiteral("item finished :: archive sha & server sha match. Extract"));
        *extracting = true;
    }
    return true;
}

// Takes the end of each transfer: from the thread after a success, from error() with m_error set
// and no digest after the last retry. It sorts the entry into downloaded_list or failed_list, then
// starts the next file, waits for the extractions or ends the job.
void DownloadMultiItems_Presentation::item_finished(const QString &file_sha)
{
    QString written_sha;
    if (download_thread) {
        // The digest and the byte count are final only once the thread has ended.
        download_thread->wait();
        written_sha = download_thread->written_sha256();
        // The last progress report may be older than the last block.
        bytes_received = download_thread->bytes_written();
    }
    if (output_file.isOpen())
        output_file.close();
    // The entry stays in remaining_list, so a later resume fetches it again.
    if (halted) {
        logi(QStringLiteral("item finished :: is stopped"));
        finished();
        return;
    }
    if (remaining_list.isEmpty())
        return;
    bytes_done += bytes_received;
    bytes_received = 0;
    remaining_list.removeFirst();
    bool passed = false;
    bool extracting = false;
    if (m_error) {
        // The transfer removed its own side file; a copy already under the
        // name is no worse for this failure and stays.
        logi(QStringLiteral("item finished :: item in error, add to error list :: ") + current_entry.absolute_path());
    } else {
        passed = accept_current(file_sha, written_sha, &extracting);
    }
    output_file.setFileName(current_entry.absolute_path());
    // A file the journal does not hold fails (the day's check would refuse
    // it); it stays downloading in the download journal until recorded, so
    // that a crash before the record fetches it again.
    const bool journaled = passed && !extracting && !current_entry.file_name().contains(QLatin1String(".dmg"))
        && !current_entry.archive_path().isEmpty();
    if (journaled) {
        struct stat st = {};
        if (::stat(QFile::encodeName(current_entry.absolute_path()).constData(), &st) != 0) {
            log("[WARN] " + kLog + "item finished :: journal des empreintes non écrit : "
                + current_entry.absolute_path());
            passed = false;
        } else {
            // Device and inode identify the file as it is now, up to a second before the digest is
            // written: another file put under the same name meanwhile can be told from this one.
            m_unrecorded.append({current_entry, quint64(st.st_dev), quint64(st.st_ino)});
            // A timer already running is not restarted, otherwise files that end less than a
            // second apart would keep putting the write off.
            if (!m_recordTimer->isActive())
                m_recordTimer->start();
        }
    }
    if (passed)
        downloaded_list.append(current_entry);
    else
        failed_list.append(current_entry);
    // The download journal lets go of an entry at one of three moments: after its extraction for
    // an archive, in record_files for a file waiting for its digest record, and here for the
    // others, failed ones included.
    if (extracting)
        start_extraction(current_entry); // its journal record ends with the extraction
    else if (!journaled || !passed)
        KWDownload_log::set_downloading(current_entry.absolute_path(), false);
    m_error = false;

    if (!remaining_list.isEmpty()) {
        current_entry = remaining_list.first();
        current_url = current_entry.file_url();
        name_text = current_entry.absolute_path();
        logi(QStringLiteral("item finished :: start new item       :: ") + name_text);
        logi(QStringLiteral("item finished :: url                  :: ") + LogRedaction::redact_url(current_url));
        current_url = with_hash_request(current_url);
        init();
        // Each file has its own five retries: those used up by the last one do not count against
        // the next.
        retry_count = 0;
        get_data_with_libcurl(current_url);
        return;
    }
    if (extractions > 0) {
        // The job ends with its last extraction: a failed one is reported by the row.
        finish_when_extracted = true;
        downloadInfoLabel->setText(tr("Extraction en cours..."));
        return;
    }
    finished();
}

// Writes the waiting digests in one go, then takes the files off the downloading list. It is
// called by the timer, by finished(), by the destructor and at quit, so an empty list is a normal
// case.
void DownloadMultiItems_Presentation::record_files()
{
    m_recordTimer->stop();
    if (m_unrecorded.isEmpty())
        return;
    // The list is emptied before the write, so each batch is handed over once.
    const QList<JSONparser::WrittenFile> files = std::exchange(m_unrecorded, {});
    QStringList unwritten;
    JSONparser().log_file_hashes(files, &unwritten);
    QStringList done;
    done.reserve(files.size());
    for (const JSONparser::WrittenFile &file : files) {
        const QString path = file.entry.absolute_path();
        // unwritten names journals, not files: when one cannot be written, each file of this batch
        // that belongs to it fails. With 5 files downloaded and 3 of them in that journal, 2 stay
        // downloaded and 3 move to failed_list.
        if (unwritten.contains(JSONparser::hash_journal_path(file.entry))) {
            log("[WARN] " + kLog + "item finished :: journal des empreintes non écrit : " + path);
            for (qsizetype i = 0; i < downloaded_list.size(); ++i) {
                if (downloaded_list.at(i).absolute_path() == path) {
                    failed_list.append(downloaded_list.takeAt(i));
                    break;
                }
            }
        }
        done.append(path);
    }
    KWDownload_log::set_downloading(done, false);
}

// Ends the whole job for a fault of the disk. Only the first fault counts: a later one neither
// changes the reason shown nor moves the lists again.
void DownloadMultiItems_Presentation::stop_on_local_fault(int fault)
{
    if (local_stop != int(KWDownload_thread::LocalFault::None)
        || fault == int(KWDownload_thread::LocalFault::None))
        return;
    local_stop = fault;
    static const char *const kinds[] = {"", "disk full", "target folder gone", "target folder read-only",
                                        "disk error"};
    log("[ERROR] " + kLog + QString::fromLatin1(kinds[qBound(0, fault, 4)]) + " :: the job stops, "
        + QString::number(remaining_list.size()) + " file(s) not fetched :: " + m_folder);
    // Set before finished() runs, which then words the row as stopped and shows the retry button.
    halted = true;
    if (download_thread)
        download_thread->set_stop();
    // Failed files of the row, whose "Relancer" fetches them once the disk
    // is back, with those whole on disk that the disk kept out of the
    // day's journal: fetched again, they are recorded. Still listed in the
    // download journal, like a pause, for the next start.
    failed_list.append(remaining_list);
    // Cleared after the copy, because finished() adds up the three lists and would count these
    // files twice.
    remaining_list.clear();
    finished();
}

// Returns an empty text when there was no fault, so finished() can append it in each case. A fault
// without advice of its own gives its reason alone.
QString DownloadMultiItems_Presentation::local_stop_text() const
{
    const auto fault = KWDownload_thread::LocalFault(local_stop);
    if (fault == KWDownload_thread::LocalFault::None)
        return QString();
    QString text = QStringLiteral(" - ") + KWDownload_thread::fault_text(fault) + tr(" : téléchargement arrêté.");
    switch (fault) {
    case KWDownload_thread::LocalFault::DiskFull:
        return text + tr(" Libérez de la place puis relancez.");
    case KWDownload_thread::LocalFault::FolderGone:
        return text + tr(" Rebranchez le disque puis relancez.");
    case KWDownload_thread::LocalFault::DiskError:
        return text + tr(" Vérifiez le disque puis relancez.");
    default:
        return text;
    }
}

void DownloadMultiItems_Presentation::start_extraction(const DownloadFileEntry &archive)
{
    // Neither the thread nor the extractor has a parent: both may outlive the row, and the
    // finished signal deletes them.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("ArchiveExtractor"));
    auto *extractor = new ArchiveExtractor(archive.absolute_path(), QFileInfo(archive.absolute_path()).absolutePath());
    // Shared: the extractor may be gone when the row or the quit asks.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    extractor->setStopFlag(stop);
    extractor->setRemoveArchive(true);
    extractor->setHashFiles(!archive.file_name().contains(QLatin1String(".zip")));
    // The listing gives sizes in KiB; what the archive may unpack follows from it.
    bool sized = false;
    const qint64 declared_kib = archive.file_size().trimmed().toLongLong(&sized);
    // The bound keeps the product within 64 bits: sizes below 2^40 KiB stay below 2^50 bytes. A
    // listed 2048 becomes 2097152 bytes. With a missing, zero or unreadable size no limit is
    // declared to the extractor.
    if (sized && declared_kib > 0 && declared_kib < (qint64(1) << 40))
        extractor->setDeclaredSize(declared_kib * 1024);
    extractor->moveToThread(thread);
    // Counted before the thread starts, so that a quick end cannot bring the count below zero;
    // extraction_ended takes it back.
    ++extractions;
    connect(thread, &QThread::started, extractor, &ArchiveExtractor::startExtraction);
    // The records of the files the archive is about to replace are dropped
    // first: a stop, a quit or a kill midway leaves no digest of a file
    // already replaced, even if the archive is never fetched again. The
    // files are recorded together once all are reported, before the
    // archive is removed; those written whole before a failure too, since
    // they replaced what had their names. Another extraction into the same
    // folder may have put its own file under a name since: only the file
    // there is recorded.
    auto journal = ExtractedFilesJournal::follow(extractor, archive);
    // The row may be gone when the extraction ends. The pointer then reads null, and it is tested
    // on the interface's thread, where rows are destroyed.
    QPointer<DownloadMultiItems_Presentation> row(this);
    connect(extractor, &ArchiveExtractor::extractionFinished, extractor,
            [thread, extractor, archive, row, journal](bool success) {
                // With the direct connection this runs on the extraction's thread, while the
                // extractor still exists: its text is copied before quit() leads to its deletion.
                // What concerns the row's widgets is posted to the application's thread.
                QString text = extractor->errorString();
                if (!success && extractor->stopped()) {
                    // Left for the next start: the archive is fetched and extracted again.
                    logi(QStringLiteral("item finished :: extraction interrompue, reprise au prochain démarrage : ")
                         + archive.absolute_path());
                    thread->quit();
                    return;
                }
                // Files not recorded failed their archive like a failed extraction.
                if (!success)
                    log("[WARN] " + kLog + "item finished :: extraction échoué : " + text);
                // Done or not, the archive is not fetched again at the next start.
                KWDownload_log::set_downloading(archive.absolute_path(), false);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [row, archive, success, text] {
                        if (row)
                            row->extraction_ended(archive, success, text);
                    },
                    Qt::QueuedConnection);
                thread->quit();
            },
            Qt::DirectConnection);
    connect(thread, &QThread::finished, extractor, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Entries of ended threads go first, so the list does not grow with each archive of a long
    // job.
    m_extractions.removeIf([](const Extraction &e) { return e.thread.isNull(); });
    m_extractions.append({QPointer<QThread>(thread), stop, archive.absolute_path()});
    thread->start(QThread::InheritPriority);
    // The stop flag is held by this function too, so the thread can still be told to stop once the
    // row is gone.
    ReleasedThreads::add(thread, [stop] { stop->store(true); });
}

// Runs on the interface's thread, once for each extraction that was not interrupted. The archive
// has counted as downloaded since its transfer passed; a failed extraction moves it to
// failed_list, found by its path.
void DownloadMultiItems_Presentation::extraction_ended(const DownloadFileEntry &archive, bool success,
                                                       const QString &error_text)
{
    --extractions;
    if (!success) {
        for (qsizetype i = 0; i < downloaded_list.size(); ++i) {
            if (downloaded_list.at(i).absolute_path() == archive.absolute_path()) {
                failed_list.append(downloaded_list.takeAt(i));
                break;
            }
        }
        downloadInfoLabel->show();
        // The count goes on past the reasons kept: with 12 failures the row holds 10 reasons and
        // adds "… et 2 autres".
        ++extraction_failure_count;
        if (extraction_failures.size() < kShownFailures) {
            // A reason holds the refused entry's name, which the archive chose.
            QString reason = error_text;
            if (reason.size() > kReasonLength)
                reason = reason.left(kReasonLength) + QStringLiteral("…");
            extraction_failures.append({archive.file_name(), reason});
        }
        downloadInfoLabel->setText(extraction_failure_text());
        downloadInfoLabel->setToolTip(extraction_failure_lines());
    }
    if (extractions > 0)
        return;
    emit extractions_done();
    // Set only when the transfers ended before the extractions. While files are still being
    // fetched, the end of the job is left to item_finished.
    if (finish_when_extracted) {
        finish_when_extracted = false;
        finished();
    }
}

// One failure gives its reason alone, several give each archive's name with its reason. There must
// be at least one, as first() needs an entry; both callers ask only after a failure.
QString DownloadMultiItems_Presentation::extraction_failure_text() const
{
    if (extraction_failure_count == 1)
        return tr("Extraction échouée : %1").arg(extraction_failures.first().second);
    QStringList each;
    for (const auto &failure : extraction_failures)
        each.append(failure.first + QStringLiteral(" : ") + failure.second);
    if (extraction_failure_count > extraction_failures.size())
        each.append(tr("… et %1 autres").arg(extraction_failure_count - extraction_failures.size()));
    return tr("%1 extractions échouées : %2").arg(extraction_failure_count).arg(each.join(QStringLiteral(" ; ")));
}

// The same failures one to a line, for the tool tip, with the archive's name even when there is
// just one.
QString DownloadMultiItems_Presentation::extraction_failure_lines() const
{
    QStringList lines;
    for (const auto &failure : extraction_failures)
        lines.append(failure.first + QStringLiteral(" : ") + failure.second);
    if (extraction_failure_count > extraction_failures.size())
        lines.append(tr("… et %1 autres").arg(extraction_failure_count - extraction_failures.size()));
    return lines.join(QLatin1Char('\n'));
}

// Decides what a failed transfer leads to, in this order: nothing more to fetch after a stop or
// pause, the end of the job for a disk fault, another try while fewer than five were made, then
// the failure of this file alone.
void DownloadMultiItems_Presentation::error(const QString &url, const QString &error_message)
{
    log("[ERROR] " + kLog + "error :: " + downloadInfoLabel->text() + " :: " + error_message);
    if (halted) {
        if (user_stop)
            downloadInfoLabel->setText(QStringLiteral("Arrêt Utilisateur"));
        tryAgainButton->setEnabled(true);
        tryAgainButton->show();
        // A job stopped by its disk keeps its files for the next try.
        if (!paused && local_stop == int(KWDownload_thread::LocalFault::None))
            stop();
        return;
    }
    // A full, vanished, read-only or failing disk fails every file after
    // this one the same way: one stop with its reason, no retries file
    // after file (the retries are for what the server or the link did).
    if (download_thread && download_thread->local_fault() != KWDownload_thread::LocalFault::None) {
        stop_on_local_fault(int(download_thread->local_fault()));
        return;
    }
    // The five waits add up to 31 seconds with the built-in delays, after which the file is given
    // up and the next one starts.
    if (retry_count < 5) {
        const int delay = retry_delay(retry_count);
        ++retry_count;
        log(QStringLiteral("[ERROR] %1error :: retry %2 in %3 ms :: %4")
                .arg(kLog)
                .arg(retry_count)
                .arg(delay)
                .arg(LogRedaction::redact_url(url)));
        // Enabled although hidden: retry() returns early when this button is disabled, so the
        // automatic try depends on it.
        tryAgainButton->setEnabled(true);
        tryAgainButton->hide();
        openRepButton->setEnabled(false);
        openRepButton->hide();
        // The timer is bound to the row and dies with it. A stop during the wait is seen when the
        // timer fires, since nothing cancels it before.
        QTimer::singleShot(delay, this, [this] {
            if (halted) {
                logi(QStringLiteral("retry cancelled (stopped during backoff)"));
                return;
            }
            retry(true);
        });
        return;
    }
    log("[ERROR] " + kLog + "error :: item failed :: " + LogRedaction::redact_url(url));
    // Makes item_finished put the entry into failed_list without comparing digests.
    m_error = true;
    item_finished(QString());
}

void DownloadMultiItems_Presentation::tryAgain()
{
    logi(QStringLiteral("try Again ") + (m_error ? "1" : "0"));
    // A row hands its job over once: further clicks after tryAgainFromError would ask for the same
    // job again.
    if (m_handed_over)
        return;
    if (m_error) {
        logi(QStringLiteral("tryAgain :: tryAgainFromError"));
        tryAgainButton->setEnabled(true);
        tryAgainButton->show();
        m_error = false;
        m_handed_over = true;
        emit tryAgainFromError(m_type);
        return;
    }
    retry(false);
}

void DownloadMultiItems_Presentation::retry(bool automatic)
{
    // A retry asked by the user starts with five new tries and forgets the disk fault. An
    // automatic one keeps its count, otherwise error() would never give the file up.
    if (!automatic) {
        retry_count = 0;
        local_stop = int(KWDownload_thread::LocalFault::None);
    }
    m_finished = false;
    m_started = true;
    halted = false;
    user_stop = false;
    if (!tryAgainButton->isEnabled())
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    stopButton->setEnabled(true);
    stopButton->show();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
    // stop() took these files out of the download journal, so they are entered again before the
    // transfer starts.
    if (!remaining_list.isEmpty())
        KWDownload_log::register_files(remaining_list);
    start_downloading_item();
    emit statusChanged();
}

void DownloadMultiItems_Presentation::pause_button()
{
    logi(QStringLiteral("pause button called"));
    if (ask(QStringLiteral("Mettre en pause le téléchargement ?\n"
                           "La reprise sera proposée au prochain démarrage de l'application.")))
        pause();
}

// The job no longer runs: its stop and pause go, its folder can be opened.
void DownloadMultiItems_Presentation::show_ended_controls()
{
    stopButton->setEnabled(false);
    stopButton->hide();
    pauseButton->setEnabled(false);
    pauseButton->hide();
    openRepButton->setEnabled(true);
    openRepButton->show();
}

// Halts the job but leaves the download journal as it is, which is what lets the next start offer
// it again; stop() takes the files out. paused is set before the thread is told to stop, so that
// error() does not call stop() when the transfer ends.
void DownloadMultiItems_Presentation::pause()
{
    logi(QStringLiteral("pause"));
    paused = true;
    halted = true;
    // Repainting is held back until the buttons and the text have all changed.
    setUpdatesEnabled(false);
    show_ended_controls();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    tryAgainButton->setText(QStringLiteral("Reprendre"));
    downloadInfoLabel->show();
    downloadInfoLabel->setText(QStringLiteral("En pause - reprise au prochain démarrage"));
    if (download_thread)
        download_thread->set_stop();
    setUpdatesEnabled(true);
}

void DownloadMultiItems_Presentation::stop_button()
{
    logi(QStringLiteral("stop button called"));
    if (ask(QStringLiteral("Confirmer l'arrêt du téléchargement ?"))) {
        // Both flags are set before stop(): the error that ends the transfer then counts as the
        // user's stop and is not retried.
        halted = true;
        user_stop = true;
        stop();
    }
}

void DownloadMultiItems_Presentation::stop()
{
    logi(QStringLiteral("stop"));
    setUpdatesEnabled(false);
    show_ended_controls();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    // The thread is asked to end, not waited for: its last signal arrives later, with halted set.
    if (download_thread)
        download_thread->set_stop();
    setUpdatesEnabled(true);
    // The files not fetched leave the download journal, so the next start does not take the job up
    // again. They stay in remaining_list for a retry from this row.
    KWDownload_log::remove_files(remaining_list);
}

void DownloadMultiItems_Presentation::finished()
{
    // Done before the counts are taken, because a digest that cannot be written moves its file
    // from downloaded_list to failed_list.
    record_files();
    progressBar->hide();
    show_ended_controls();
    tryAgainButton->setEnabled(halted);
    tryAgainButton->setVisible(halted);
    setFinished();
    const int done = int(downloaded_list.size());
    // All three lists count: 8 files done, 1 failed and 1 left give "8 / 10", followed by "Arrêté"
    // after a stop or by the amount received otherwise.
    const int all = int(downloaded_list.size() + failed_list.size() + remaining_list.size());
    QString text = halted ? tr("%1 / %2 fichier(s) - Arrêté").arg(done).arg(all)
                          : tr("%1 / %2 fichier(s) - %3").arg(done).arg(all).arg(sizeString(bytes_done));
    text += local_stop_text();
    // A refused archive keeps its reason on the row.
    if (!extraction_failures.isEmpty()) {
        text += QStringLiteral(" - ") + extraction_failure_text();
        // The label squeezes a long line: each reason stays readable here.
        downloadInfoLabel->setToolTip(extraction_failure_lines());
    }
    downloadInfoLabel->setText(text);
    log(QStringLiteral("[INFO] Download Multi Items Presentation ::finished :: downloadInfoLabel :: ") + text);
    emit statusChanged();
}

void DownloadMultiItems_Presentation::open()
{
    logi(QStringLiteral("ERROR SIMULATION"));
    downloadInfoLabel->setText(QStringLiteral("ERREUR SIMULEE"));
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    stop();
    m_error = true;
}

void DownloadMultiItems_Presentation::openRep()
{
    if (m_folder.isEmpty())
        return;
    logi(QStringLiteral("open rep :: ") + m_folder);
    // fromLocalFile() escapes what has a meaning in an address, so a folder name with "#" or "%"
    // still opens.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_folder));
}
