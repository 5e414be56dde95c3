#include "export/EncodeItem_Presentation.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/export_error.h"
#include "export/ff_export.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

namespace {

void logi(const QString &details)
{
    log("[INFO] Encode Item Presentation :: " + details);
}

} // namespace

EncodeItem_Presentation::EncodeItem_Presentation(QObject *, const QString &file_name)
    : Presentation_Interface(nullptr), m_fileName(file_name)
{
    logi(QStringLiteral("construct"));
    tryAgainButton->hide();
    stopButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &EncodeItem_Presentation::stop);
    connect(openButton, &QPushButton::clicked, this, &EncodeItem_Presentation::open);
    connect(openRepButton, &QPushButton::clicked, this, &EncodeItem_Presentation::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &EncodeItem_Presentation::tryAgain);
    fileNameLabel->setText(m_fileName);
    m_output.setFileName(m_fileName);
    show_ended();
    apply_row_look();
}

EncodeItem_Presentation::~EncodeItem_Presentation()
{
    destroy_exporter();
}

void EncodeItem_Presentation::set_exporter(ff_export *exporter)
{
    m_exporter = exporter;
}

void EncodeItem_Presentation::init()
{
    logi(QStringLiteral("init"));
}

void EncodeItem_Presentation::setFinished()
{
    logi(QStringLiteral("setFinished"));
    m_error = false;
    m_finished = true;
    m_started = false;
}

void EncodeItem_Presentation::setStarted()
{
    logi(QStringLiteral("setStarted"));
    m_finished = false;
    m_stopping = false;
    m_started = true;
}

void EncodeItem_Presentation::start_downloading_item()
{
    logi(QStringLiteral("start_downloading_item"));
    setStarted();
    show_running();
    if (!m_exporter) {
        log("[ERROR] Encode Item Presentation :: download_encode object not allocated");
        return;
    }
    // The panel starts a row once; a second start must not double the reports.
    if (!m_connected) {
        m_connected = true;
        connect(m_exporter, &QThread::finished, this, &EncodeItem_Presentation::finished);
        connect(m_exporter, &ff_export::error, this, qOverload<int>(&EncodeItem_Presentation::error));
        connect(m_exporter, &ff_export::frame_downloaded_encoded, this,
                &EncodeItem_Presentation::frame_downloaded_encoded);
        connect(this, &EncodeItem_Presentation::stop_button_pressed, m_exporter, &ff_export::set_stop);
    }
    logi(QStringLiteral("download encode object is finished ") + (m_exporter->isFinished() ? "1" : "0"));
    logi(QStringLiteral("download encode object is running  ") + (m_exporter->isRunning() ? "1" : "0"));
    logi(QStringLiteral("start download encode object"));
    m_exporter->start(QThread::InheritPriority);
}

void EncodeItem_Presentation::frame_downloaded_encoded(const QString &current, const QString &end)
{
    // Pictures written before the exporter saw the stop still come.
    if (m_stopping)
        return;
    const QDateTime now = QDateTime::fromString(current, QStringLiteral("yyyyMMddHHmmsszzz"));
    // The end of the day is 24:00:00: the next day's midnight.
    const QDateTime last = end == QLatin1String("240000")
        ? QDateTime(now.date().addDays(1), QTime(0, 0))
        : QDateTime::fromString(now.toString(QStringLiteral("yyyyMMdd")) + end, QStringLiteral("yyyyMMddHHmmss"));
    const qint64 to_go = now.isValid() && last.isValid() ? now.secsTo(last) : 0;
    if (m_totalSeconds < 0) {
        m_totalSeconds = int(to_go);
        progressBar->setMaximum(m_totalSeconds);
    }
    progressBar->setValue(int(m_totalSeconds - to_go));
    const QDateTime shown_end = end == QLatin1String("240000") ? last.addMSecs(-1) : last;
    downloadInfoLabel->setText(QStringLiteral("Encodage en cours [ ") + now.toString(QStringLiteral("HH:mm:ss.zzz"))
                               + QStringLiteral(" > ") + shown_end.toString(QStringLiteral("HH:mm:ss.zzz"))
                               + QStringLiteral(" ]"));
}

void EncodeItem_Presentation::fail(int code)
{
    if (m_error)
        return;
    downloadInfoLabel->setText(tr("%1").arg(export_error::error_message(code)));
    offer_retry();
    emit stop_button_pressed();
    if (m_exporter)
        m_exporter->disconnect(this);
    m_error = true;
    m_finished = true;
    m_started = false;
    show_ended();
    openButton->hide();
    openRepButton->hide();
    emit statusChanged();
}

void EncodeItem_Presentation::error(int code)
{
    fail(code);
}

void EncodeItem_Presentation::stop()
{
    logi(QStringLiteral("stop"));
    if (m_error || m_finished)
        return;
    if (!m_exporter || (!m_exporter->isRunning() && !m_exporter->isFinished())) {
        // Never started: nothing under way to decide otherwise.
        if (m_exporter)
            m_exporter->set_stop_from_user();
        fail(-34);
        return;
    }
    // The exporter decides: a stop that comes as it writes its last picture
    // (or once its thread ended, its end not yet told here) may find the
    // file whole and named; the row then says so, as the disk does. Its end
    // comes soon: a stop wakes every wait of its threads.
    m_exporter->set_stop_from_user();
    m_stopping = true;
    stopButton->hide();
    downloadInfoLabel->setText(tr("Arrêt en cours…"));
}

void EncodeItem_Presentation::finished()
{
    logi(QStringLiteral("finished"));
    // A taken name left as it was: the row names, and opens, the one used.
    const QString used = m_exporter && !m_error ? m_exporter->used_output_path() : QString();
    // Whole is the exporter's own outcome, never "no error was seen".
    const bool whole = m_exporter && m_exporter->outcome() == ff_export::Outcome::Whole;
    const ff_export::LateStart late = m_exporter ? m_exporter->late_start() : ff_export::LateStart();
    const qint64 evened = m_exporter ? m_exporter->evened_pictures() : 0;
    const qint64 dropped = m_exporter ? m_exporter->dropped_pictures() : 0;
    if (m_exporter)
        m_exporter->disconnect(this);
    destroy_exporter();
    if (m_error)
        return; // already ended, with its reason
    if (!whole) {
        // Ended without an error told: stopped before its end, the user's
        // stop or another's (a quit, a logout).
        fail(-34);
        return;
    }
    if (!used.isEmpty() && used != m_fileName) {
        m_fileName = used;
        m_output.setFileName(used);
        fileNameLabel->setText(used);
    }
    show_ended();
    QString told = tr("Exportation terminée.");
    // Under a clock that stood, the range's first picture and the file's
    // read the same time: the pictures between them tell the late start.
    if (late.same_time())
        told += tr(" Elle commence à %1, %n image(s) après la première de l'intervalle, enregistrée à la même heure : "
                   "les premières images ne peuvent pas être décodées, aucune image clé lisible ne les précède dans "
                   "les enregistrements.",
                   nullptr, int(qMin<qint64>(late.pictures_before, INT_MAX)))
                    .arg(late.written);
    else if (!late.isEmpty())
        told += tr(" Elle commence à %1, non à %2 : les premières images ne peuvent pas être décodées, aucune image "
                   "clé lisible ne les précède dans les enregistrements.")
                    .arg(late.written, late.wanted);
    // What the file holds otherwise than recorded is said where the user
    // reads the outcome: a whole export is not one whose pictures moved or
    // went missing unsaid.
    if (evened > 0)
        told += tr(" L'heure des images enregistrées s'arrête ou recule par endroits : %n image(s) placée(s) à la "
                   "suite des précédentes, à la cadence de l'enregistrement.",
                   nullptr, int(qMin<qint64>(evened, INT_MAX)));
    if (dropped > 0)
        told += tr(" %n image(s) de l'intervalle laissée(s) de côté : données absentes ou illisibles.", nullptr,
                   int(qMin<qint64>(dropped, INT_MAX)));
    downloadInfoLabel->setText(told);
    // The row squeezes a text wider than itself in its middle, where the
    // times of a late start are: the whole of it is a pointer away.
    downloadInfoLabel->setToolTip(told.size() > tr("Exportation terminée.").size() ? told : QString());
    m_output.close();
    setFinished();
    logi("finished :: downloadInfoLabel :: " + downloadInfoLabel->text());
    emit statusChanged();
}

void EncodeItem_Presentation::destroy_exporter()
{
    ff_export *exporter = m_exporter;
    m_exporter = nullptr;
    if (!exporter)
        return;
    logi(QStringLiteral("destroy exporter"));
    exporter->disconnect(this);
    exporter->set_stop();
    // Deleting a running exporter would wait for its thread here; it is let
    // go from its own ending's slot too.
    release_thread(exporter, [exporter] { exporter->set_stop(); }, ReleasedThreads::AtQuit::Wait,
                   ReleasedThreads::Delete::Later);
}

void EncodeItem_Presentation::tryAgain()
{
    logi(QStringLiteral("tryAgain ") + (m_error ? "1" : "0"));
    if (m_error) {
        logi(QStringLiteral("tryAgain :: tryAgainFromError"));
        emit tryAgainFromError(m_type);
        return;
    }
    m_paused = false;
    if (resume_for_retry())
        emit statusChanged();
}

void EncodeItem_Presentation::open()
{
    open_file(m_output.fileName());
}

void EncodeItem_Presentation::openRep()
{
    logi("open rep " + QFileInfo(m_output.fileName()).absolutePath());
    open_folder(m_output.fileName());
}

void EncodeItem_Presentation::downloadReadyRead()
{
    logi(QStringLiteral("downloadReadyRead"));
}

void EncodeItem_Presentation::error(QNetworkReply::NetworkError)
{
    logi(QStringLiteral("network error"));
}

void EncodeItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    logi(QStringLiteral("downloadProgress"));
    m_bytesReceived = bytesReceived;
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        progressBar->setMaximum(int(m_sizeKib.isEmpty() ? bytesTotal : qint64(m_sizeKib.toInt()) * 1024));
        progressBar->setValue(int(bytesReceived));
    }
    updateInfoLabel();
}

void EncodeItem_Presentation::metaDataChanged()
{
    logi(QStringLiteral("metaDataChanged"));
}

void EncodeItem_Presentation::updateInfoLabel()
{
    logi(QStringLiteral("updateInfoLabel"));
    const qint64 total = m_sizeKib.isEmpty() ? progressBar->maximum() : qint64(m_sizeKib.toInt()) * 1024;
    InfoTexts texts{tr("%1 of %2 - Arrété"), tr("%1 of %2 (%3/sec) %4"), tr("- %4 %5 restantes"), tr("?"),
                    tr("secondes"), tr("minutes")};
    texts.remaining_needs_rate = false;
    downloadInfoLabel->setText(transfer_text(m_bytesReceived, total,
                                             m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0,
                                             QFileInfo(m_output.fileName()).size(), texts));
}

QString EncodeItem_Presentation::sizeString(qint64 bytes) const
{
    // This row has no giga unit: larger counts stay in MB.
    return size_text(bytes, tr("bytes"), tr("kB"), tr("MB"), QString());
}
