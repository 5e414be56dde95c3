/*
 * Runs one row of the downloads list around a worker thread, turning the worker's reports into
 * label text, bar progress and an end state. A start connects the two and launches the thread;
 * times and messages then come in as signals, until success or failure cuts the connections and
 * announces the new status. Cutting them does not give up the worker: the row holds it until it is
 * taken or retired, so a failed job can move to another row. The error flag decides whether late
 * reports still count and which way a retry goes.
 */
#include "downloads/DownloadEncodeItem_Presentation.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/TimeText.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/export_error.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

namespace {

void logi(const QString &details)
{
    log("[INFO] Download Encode Item Presentation :: " + details);
}

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

} // namespace

DownloadEncodeItem_Presentation::DownloadEncodeItem_Presentation(QObject *, const QString &file_name)
    : Presentation_Interface(nullptr), m_fileName(file_name)
{
    logi(QStringLiteral("construct"));
    tryAgainButton->hide();
    stopButton->hide();
    pauseButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::stop_button);
    connect(openButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadEncodeItem_Presentation::tryAgain);

    fileNameLabel->setText(m_fileName);
    // Only the name of m_output matters here: open(), openRep() and updateInfoLabel() take their
    // path from it, so finished() renames it along with m_fileName.
    m_output.setFileName(m_fileName);
    show_ended();
    apply_row_look();
}

DownloadEncodeItem_Presentation::~DownloadEncodeItem_Presentation()
{
    retire_worker();
}

// The previous worker is only disconnected, neither stopped nor deleted, so whoever replaces it
// must already have taken charge of it. Setting the same worker again returns early and keeps its
// live connections.
void DownloadEncodeItem_Presentation::set_worker(KWDownload_encode_data *worker)
{
    if (m_worker == worker)
        return;
    detach_worker();
    m_worker = worker;
}

KWDownload_encode_data *DownloadEncodeItem_Presentation::take_worker()
{
    // Detaching comes before the pointer is cleared, since detach_worker() finds the worker
    // through m_worker. The result is null when no worker was set or when it has been deleted
    // meanwhile.
    detach_worker();
    KWDownload_encode_data *worker = m_worker;
    m_worker = nullptr;
    return worker;
}

void DownloadEncodeItem_Presentation::retire_worker()
{
    KWDownload_encode_data *worker = take_worker();
    if (!worker)
        return;
    // take_worker() has already cut the connections, so nothing the worker reports while stopping
    // reaches this row, which may be in its destructor.
    worker->set_stop();
    // Deleting a running worker would wait for its thread on this thread.
    release_thread(worker, [worker] { worker->set_stop(); }, ReleasedThreads::AtQuit::Wait,
                   ReleasedThreads::Delete::Later);
}

// Cuts both directions: the worker's reports to the row and the row's stop signal to the worker.
// This also drops a start that launch_worker() left waiting for the thread's end. Clearing
// m_connected lets the next launch connect again.
void DownloadEncodeItem_Presentation::detach_worker()
{
    if (m_worker) {
        m_worker->disconnect(this);
        disconnect(this, nullptr, m_worker, nullptr);
    }
    m_connected = false;
}

void DownloadEncodeItem_Presentation::init()
{
    logi(QStringLiteral("init"));
}

void DownloadEncodeItem_Presentation::setFinished()
{
    logi(QStringLiteral("setFinished"));
    // With the error flag cleared, a later tryAgain() resumes this row in place instead of handing
    // the job over.
    m_error = false;
    m_finished = true;
    m_started = false;
}

void DownloadEncodeItem_Presentation::setStarted()
{
    logi(QStringLiteral("setStarted"));
    m_finished = false;
    m_started = true;
}

void DownloadEncodeItem_Presentation::finished()
{
    logi(QStringLiteral("finished"));
    // fail() has already given the row its outcome, so a success report arriving after it must not
    // overwrite the reason shown.
    if (m_error)
        return;
    // A taken name was left as it was: the row names, and opens, the one used.
    if (m_worker && m_worker->output_path() != m_fileName && QFileInfo::exists(m_worker->output_path())) {
        m_fileName = m_worker->output_path();
        m_output.setFileName(m_fileName);
        fileNameLabel->setText(m_fileName);
    }
    detach_worker();
    show_ended();
    // The row ends on its outcome, not on the last step it was told of
    // ("Archivage des fichiers en cours ...").
    downloadInfoLabel->setText(tr("Exportation terminée."));
    m_output.close();
    // The flags are set before statusChanged, so that a listener asking the row for its state sees
    // it finished.
    setFinished();
    logi("finished :: downloadInfoLabel :: " + downloadInfoLabel->text());
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::start_downloading_item()
{
    logi(QStringLiteral("start_downloading_item"));
    setStarted();
    show_running();
    if (!m_worker) {
        log("[ERROR] Download Encode Item Presentation :: download_encode object not allocated");
        return;
    }
    logi(QStringLiteral("download encode object is finished ") + (m_worker->isFinished() ? "1" : "0"));
    logi(QStringLiteral("download encode object is running  ") + (m_worker->isRunning() ? "1" : "0"));
    logi(QStringLiteral("start download encode object"));
    launch_worker();
}

void DownloadEncodeItem_Presentation::launch_worker()
{
    KWDownload_encode_data *worker = m_worker;
    if (worker->isRunning()) {
        // A retry right after a stop: the previous run still ends; what it
        // reports belongs to the row that ended, so the run starts after it.
        connect(worker, &QThread::finished, this, [this, worker] {
            // Makes the wait single-use. Several starts requested during the old run leave several
            // of these connections; the first to fire removes them all. The run then begins only
            // if the row still holds this worker, is still started and has not connected it in the
            // meantime.
            disconnect(worker, &QThread::finished, this, nullptr);
            if (m_worker == worker && m_started && !m_connected)
                launch_worker();
        });
        return;
    }
    // Connected once per attachment: a second start without a detach would otherwise deliver each
    // report twice. It is done before the thread starts, so no early report is missed.
    if (!m_connected) {
        m_connected = true;
        connect(worker, &KWDownload_encode_data::start_download, this,
                &DownloadEncodeItem_Presentation::start_downloading_item);
        connect(worker, &KWDownload_encode_data::export_finished, this, &DownloadEncodeItem_Presentation::finished);
        // error has two overloads; the int one carries the worker's export codes, while the
        // network one only logs.
        connect(worker, &KWDownload_encode_data::error, this, qOverload<int>(&DownloadEncodeItem_Presentation::error));
        connect(worker, &KWDownload_encode_data::frame_downloaded_encoded, this,
                &DownloadEncodeItem_Presentation::frame_downloaded_encoded);
        connect(worker, &KWDownload_encode_data::generic_message, this,
                &DownloadEncodeItem_Presentation::generic_message);
        connect(this, &DownloadEncodeItem_Presentation::stop_button_pressed, worker,
                &KWDownload_encode_data::set_stop_from_user);
    }
    worker->rearm();
    worker->start(QThread::InheritPriority);
}

void DownloadEncodeItem_Presentation::frame_downloaded_encoded(const QString &current, const QString &end)
{
    // Frame times are the server's, in UTC: read as local time, the hour a
    // clock change skips would name no moment and stall the progress.
    const QDateTime now = TimeText::read_utc(current, kTimeFormat);
    const QDateTime last = TimeText::read_utc(end, kTimeFormat);
    const qint64 to_go = now.isValid() && last.isValid() ? now.secsTo(last) : 0;
    // The first report fixes the full length, -1 meaning not measured yet. If it leaves 60 seconds
    // to go, the maximum becomes 60; a later report with 40 to go sets the bar to 60 - 40 = 20.
    if (m_totalSeconds < 0) {
        m_totalSeconds = int(to_go);
        progressBar->setMaximum(m_totalSeconds);
    }
    progressBar->setValue(int(m_totalSeconds - to_go));
    downloadInfoLabel->setText(tr("Téléchargement / encodage en cours [ %1 > %2 ]").arg(current, end));
}

void DownloadEncodeItem_Presentation::generic_message(const QString &text)
{
    downloadInfoLabel->setText(text);
}

void DownloadEncodeItem_Presentation::fail(int code)
{
    if (m_error)
        return; // ended already, with its reason
    downloadInfoLabel->setText(tr("%1").arg(export_error::error_message(code)));
    offer_retry();
    // The stop has to go out before the detach: it reaches the worker through the very connection
    // that detach_worker() removes, and in the other order the thread would run on.
    stop();
    detach_worker();
    m_error = true;
    emit statusChanged();
}

void DownloadEncodeItem_Presentation::error(int code)
{
    logi(QStringLiteral("error"));
    fail(code);
}

void DownloadEncodeItem_Presentation::stop_button()
{
    logi(QStringLiteral("stop button"));
    // A stop by the user ends the row exactly as a worker error does, with -34 as the code whose
    // message is shown.
    fail(-34);
}

void DownloadEncodeItem_Presentation::stop()
{
    logi(QStringLiteral("stop"));
    emit stop_button_pressed();
}

void DownloadEncodeItem_Presentation::tryAgain()
{
    logi(QStringLiteral("tryAgain ") + (m_error ? "1" : "0"));
    // Once the job was handed over, further clicks do nothing, so one failed row cannot ask for
    // two replacements.
    if (m_handed_over)
        return;
    if (m_error) {
        logi(QStringLiteral("tryAgain :: tryAgainFromError"));
        // Set before the signal, so that a call coming back from a listener is already refused.
        // The row does not restart itself; it still holds its worker for the listener to take.
        m_handed_over = true;
        emit tryAgainFromError(m_type);
        return;
    }
    m_paused = false;
    if (resume_for_retry())
        emit statusChanged();
}

void DownloadEncodeItem_Presentation::open()
{
    open_file(m_output.fileName());
}

void DownloadEncodeItem_Presentation::openRep()
{
    logi("open rep " + QFileInfo(m_output.fileName()).absolutePath());
    open_folder(m_output.fileName());
}

void DownloadEncodeItem_Presentation::downloadReadyRead()
{
    logi(QStringLiteral("downloadReadyRead"));
}

void DownloadEncodeItem_Presentation::error(QNetworkReply::NetworkError)
{
    logi(QStringLiteral("network error"));
}

void DownloadEncodeItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    logi(QStringLiteral("downloadProgress"));
    m_bytesReceived = bytesReceived;
    // QNetworkReply gives -1 when the total is unknown; a range of 0 to 0 makes QProgressBar show
    // a busy indicator instead of a percentage.
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        progressBar->setMaximum(int(bytesTotal));
        progressBar->setValue(int(bytesReceived));
    }
    // Comes after the bar is updated, because the label reads the total back from the bar's
    // maximum.
    updateInfoLabel();
}

void DownloadEncodeItem_Presentation::metaDataChanged()
{
    logi(QStringLiteral("metaDataChanged"));
}

void DownloadEncodeItem_Presentation::updateInfoLabel()
{
    logi(QStringLiteral("updateInfoLabel"));
    const InfoTexts texts{tr("%1 sur %2 - Arrêté"), tr("%1 sur %2 (%3/s) %4"), tr("- %4 %5 restantes"), tr("?"),
                          tr("secondes"), tr("minutes")};
    // elapsed() is undefined on a timer that was never started, hence the validity test and 0 in
    // its place.
    downloadInfoLabel->setText(transfer_text(m_bytesReceived, progressBar->maximum(),
                                             m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0,
                                             QFileInfo(m_output.fileName()).size(), texts));
}

QString DownloadEncodeItem_Presentation::sizeString(qint64 bytes) const
{
    return size_text(bytes, tr("o"), tr("ko"), tr("Mo"), tr("Go"));
}
