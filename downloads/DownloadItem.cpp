/*
 * Drives one download row from waiting to ended, with two paths that meet in finished(). For a
 * network reply, init() connects the signals, downloadReadyRead() checks and writes the data, and
 * finished() flushes, compares lengths and renames. For an engine download, init_for_web()
 * connects the signals and update_web_widget() follows the state until it calls finished(). The
 * flags m_started, m_finished and m_in_error are shared by both paths, and the visibility of the
 * retry button takes part in telling success from failure. Errors must set m_in_error early enough
 * that later reports do not replace their message.
 */
#include "downloads/DownloadItem.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/WriteFailure.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/SqueezeLabel.h"
#include "downloads/Raw_download_request.h"
#include "settings/NetworkRavevuManager.h"

#include <cstdio>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

void logi(const QString &text)
{
    log(QStringLiteral("[INFO] DownloadItem :: ") + text);
}

// A connection closed early can end without a network error: the announced
// length tells a whole file from a cut one (compressed replies announce the
// compressed size and are not compared).
bool whole_content(QNetworkReply *reply, qint64 written)
{
    // "identity" means no compression, so its length can still be compared. For a compressed reply
    // Qt may hand over decoded bytes, whose count differs from the announced one.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return true;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without an announced length, as with a chunked reply, there is nothing to compare and the
    // content counts as whole. With 1000 announced and 600 written the result is false.
    if (!length.isValid() || length.toLongLong() == written)
        return true;
    log(QStringLiteral("[WARN] DownloadItem :: finished :: %1 of %2 bytes received").arg(written).arg(length.toLongLong()));
    return false;
}

// The id selector works through the object name "DownloadItem" that setupUi() gives the row:
// changing one without the other loses the row's own style.
const char *const kItemSheet =
    "QWidget { background: #333333; }\n"
    "QWidget#DownloadItem { background: #333333; color: #fff; font-size: 14px; font-family: \"Public Sans\"; "
    "border: 0px; }\n"
    "SqueezeLabel { color: white; }\n"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; color: white; font: 14px; "
    "background-color: rgba(255,255,255,0.2); padding-top: 3px; padding-bottom: 3px; }\n"
    "QProgressBar::chunk { background-color: #282828; width: 20px; }\n"
    "QPushButton { font-weight: 400; text-align: center; white-space: nowrap; vertical-align: middle; "
    "border: 1px solid transparent; font-size: 14px; padding: 2px 5px; line-height: 1.3; border-radius: 3px; "
    "color: #fff; background-color: #656565; border-color: #656565; margin-left: 9px; margin-right: 9px; "
    "margin-bottom: 9px; height: 22px; }\n"
    "QPushButton:hover { color: #fff; background-color: #787878; border-color: #787878; }";

} // namespace

// Lays out the row from left to right: icon, then name, bar and info text, then the button column.
// Every widget hangs under the row or one of its two containers, so Qt deletes them with the row.
void Ui_DownloadItem::setupUi(QWidget *row)
{
    row->setObjectName(QStringLiteral("DownloadItem"));
    row->resize(423, 192);
    row->setWindowTitle(QStringLiteral("Form"));
    row->setStyleSheet(QLatin1String(kItemSheet));
    auto *horizontal = new QHBoxLayout(row);
    horizontal->setSpacing(0);
    horizontal->setContentsMargins(0, 0, 0, 0);
    fileIcon = new QLabel(QStringLiteral("Ico"), row);
    fileIcon->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontal->addWidget(fileIcon);
    auto *middle = new QWidget(row);
    middle->setObjectName(QStringLiteral("widget"));
    auto *texts = new QVBoxLayout(middle);
    texts->setSpacing(6);
    fileNameLabel = new SqueezeLabel(middle);
    fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    fileNameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileNameLabel->setText(QStringLiteral("Filename"));
    progressBar = new QProgressBar(middle);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    downloadInfoLabel = new SqueezeLabel(middle);
    downloadInfoLabel->setObjectName(QStringLiteral("downloadInfoLabel"));
    downloadInfoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    texts->addWidget(fileNameLabel);
    texts->addWidget(progressBar);
    texts->addWidget(downloadInfoLabel);
    horizontal->addWidget(middle);
    auto *side = new QWidget(row);
    side->setObjectName(QStringLiteral("widget1"));
    side->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    side->setStyleSheet(QStringLiteral("QWidget { background: #333333; }"));
    auto *buttons = new QVBoxLayout(side);
    // The column takes the size its layout asks for, so it adapts when buttons are shown or
    // hidden.
    buttons->setSizeConstraint(QLayout::SetFixedSize);
    buttons->setContentsMargins(0, 0, 0, 0);
    // This expanding spacer and the one after the buttons share the free height, which keeps the
    // buttons in the middle.
    buttons->addItem(new QSpacerItem(17, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Buttons stack in the order of the calls. The object name is a plain literal, the text is
    // what the user sees.
    const auto make = [side, buttons](const char *name, const QString &text) {
        auto *b = new QPushButton(text, side);
        b->setObjectName(QLatin1String(name));
        b->setMinimumHeight(30);
        buttons->addWidget(b);
        return b;
    };
    tryAgainButton = make("tryAgainButton", QStringLiteral("Relancer"));
    // tryAgain() returns at once while this button is disabled, so a retry needs it enabled as
    // well as shown.
    tryAgainButton->setEnabled(false);
    stopButton = make("stopButton", QStringLiteral("Stop"));
    openButton = make("openButton", QStringLiteral("Ouvrir"));
    openRepButton = make("openRepButton", QStringLiteral("Ouvrir dossier"));
    buttons->addItem(new QSpacerItem(17, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontal->addWidget(side);
}

// The reply may already have ended: init() then runs finished() from inside this constructor, and
// the row can be finished when it returns.
DownloadItem::DownloadItem(QNetworkReply *reply, bool requestFileName, QWidget *parent, const QString &fileName)
    : QWidget(parent), m_reply(reply), m_requestFileName(requestFileName), m_file_name(fileName)
{
    // Must come before any use of a widget: the form's pointers are null until setupUi() has run.
    setup_form();
    fileNameLabel->setText(fileName);
    init();
    emit statusChanged();
}

DownloadItem::DownloadItem(QWebEngineDownloadRequest *download, const QString &urlText, bool requestFileName,
                           QWidget *parent, const QString &fileName)
    : QWidget(parent), m_download(download), m_url_text(urlText), m_requestFileName(requestFileName),
      m_file_name(fileName)
{
    setup_form();
    fileNameLabel->setText(fileName);
    // The engine drops a request left unanswered: accepted now, held until
    // the row's turn comes.
    if (download && download->state() == QWebEngineDownloadRequest::DownloadRequested) {
        // Folder and name have to be set before accept(), and the engine takes them apart:
        // "/d/a.zip" gives "/d" and "a.zip". With an empty name the engine's own choice stands.
        if (!fileName.isEmpty()) {
            const QFileInfo target(fileName);
            download->setDownloadDirectory(target.absolutePath());
            download->setDownloadFileName(target.fileName());
        }
        download->accept();
        download->pause();
    }
    emit statusChanged();
}

// Sends nothing yet. The address stays text until start_downloading_item() parses it into m_url.
// The manager is held by plain pointer and is not owned here, so it must outlive the row's use of
// it.
DownloadItem::DownloadItem(NetworkRavevuManager *manager, const QString &url, bool requestFileName, QWidget *parent,
                           const QString &fileName)
    : QWidget(parent), m_manager(manager), m_url_text(url), m_requestFileName(requestFileName), m_file_name(fileName)
{
    setup_form();
    fileNameLabel->setText(fileName);
    emit statusChanged();
}

DownloadItem::~DownloadItem()
{
    // finished() closes the output, so a file still open here belongs to a transfer that never
    // ended. It is closed before removal because some systems refuse to delete an open file.
    if (m_output.isOpen()) {
        m_output.close();
        QFile::remove(partial_path());
    }
}

void DownloadItem::setup_form()
{
    setupUi(this);
    // A range of 0 to 0 makes the bar show a busy state until a total is known.
    progressBar->setMaximum(0);
    // downloadedSuccessfully() reads this hidden state, so the explicit hide() is part of the
    // logic and not just looks.
    tryAgainButton->hide();
    stopButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem::stop);
    connect(openButton, &QPushButton::clicked, this, &DownloadItem::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadItem::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadItem::tryAgain);
}

// Computed anew from m_file_name at each call: "/d/a.zip" gives "/d/a.zip.part". Writing, renaming
// and clean-up agree on the path only while that name stays the same.
QString DownloadItem::partial_path() const
{
    return m_file_name + QStringLiteral(".part");
}

// Call it before the side file is opened. Changed later, partial_path() would no longer name the
// file being written, and finished() would try to rename another one.
void DownloadItem::set_output_name(const QString &path)
{
    m_file_name = path;
    fileNameLabel->setText(QFileInfo(path).fileName());
}

// Started and finished are never both true; both are false while the row waits.
void DownloadItem::setFinished()
{
    m_finished = true;
    m_started = false;
}

void DownloadItem::setStarted()
{
    m_started = true;
    m_finished = false;
}

// A finished row counts as a success if nobody offered a retry: the failure paths and stop() show
// that button. isHidden() tells an explicit hide(), so the answer does not depend on the dialog
// being open.
bool DownloadItem::downloadedSuccessfully() const
{
    return m_finished && tryAgainButton->isHidden();
}

// Begins one attempt on the current m_reply, whether given to the constructor, started from the
// manager or fetched again by tryAgain(). State left by an earlier attempt is cleared before the
// signals are connected; without a reply nothing changes.
void DownloadItem::init()
{
    logi(QStringLiteral("Init"));
    if (!m_reply)
        return;
    setStarted();
    // Has to be cleared for a retry: downloadReadyRead() ignores all data while it is set.
    m_in_error = false;
    m_write_failed = false;
    m_reported = false;
    m_bytes_written = 0;
    m_bytes_received = 0;
    m_bytes_total = 0;
    m_url = m_reply->url();
    // The row owns the reply from here, so closing the row deletes it too.
    m_reply->setParent(this);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadItem::error);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem::downloadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadItem::metaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem::finished);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    m_download_time.start();
    // A reply that failed or ended before the connections were made will not repeat its signals,
    // so the slots are called by hand. error() goes first so that finished() keeps its message.
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    } else if (m_reply->isFinished()) {
        downloadReadyRead();
        finished();
    }
    logi(QStringLiteral("Init Done"));
}

void DownloadItem::init_for_web()
{
    logi(QStringLiteral("Init for web"));
    if (!m_download)
        return;
    m_in_error = false;
    m_reported = false;
    setStarted();
    m_url = QUrl(m_download->url().toDisplayString());
    if (!m_file_name.isEmpty())
        fileNameLabel->setText(QFileInfo(m_file_name).fileName());
    // Unique connections keep a second call from running the update twice for each signal.
    connect(m_download, &QWebEngineDownloadRequest::totalBytesChanged, this, &DownloadItem::update_web_widget,
            Qt::UniqueConnection);
    connect(m_download, &QWebEngineDownloadRequest::receivedBytesChanged, this, &DownloadItem::update_web_widget,
            Qt::UniqueConnection);
    connect(m_download, &QWebEngineDownloadRequest::stateChanged, this, &DownloadItem::update_web_widget,
            Qt::UniqueConnection);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    m_download_time.start();
    logi(QStringLiteral("Init Done"));
    // Reads the state at once: a download that changed or ended before the signals were connected
    // would otherwise leave the row as it was.
    update_web_widget();
}

void DownloadItem::start_downloading_item()
{
    logi(QStringLiteral("start_downloading_item"));
    // A row with a manager fetches the address itself; otherwise the engine's download is
    // released.
    if (m_manager) {
        setStarted();
        stopButton->setEnabled(true);
        stopButton->show();
        m_url = QUrl(m_url_text, QUrl::TolerantMode);
        m_reply = m_manager->get(QNetworkRequest(m_url));
        init();
        return;
    }
    if (m_download) {
        logi(QStringLiteral(" start downloading item from web"));
        if (m_download->state() == QWebEngineDownloadRequest::DownloadRequested)
            m_download->accept();
        // Undoes the pause() made in the constructor.
        m_download->resume();
        init_for_web();
    }
}

// Looks at the headers before any data is written, so a refused body never reaches the side file.
// When it returns true, fail() has already shown the error and stopped the transfer, and the
// caller has only to return.
bool DownloadItem::refused_reply()
{
    // A reply without an HTTP status gives 0 here and passes the status tests.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (type.contains(QLatin1String("html"))) {
        const QByteArray data = m_reply->readAll();
        logi(QStringLiteral("download read :: contain HTML + ") + LogRedaction::redact_text(QString::fromUtf8(data.left(2000))));
        // An HTML page with status 404 is shown as "HTTP 404", one with status 200 as "HTML".
        fail(status >= 400 ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("HTML"));
        return true;
    }
    if (status >= 400) {
        m_reply->readAll();
        fail(QStringLiteral("HTTP %1").arg(status));
        return true;
    }
    return false;
}

void DownloadItem::fail(const QString &text)
{
    downloadInfoLabel->setText(tr("Network Error: %1").arg(text));
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    // Set before stop(): the abort makes the reply report a cancellation, and error() must find
    // the flag set to leave this text in place.
    m_in_error = true;
    stop();
}

// Moves what the reply holds into the side file, opening it on first use. It runs for each
// readyRead and once more from finished() to collect what is left.
void DownloadItem::downloadReadyRead()
{
    // After an error, late data is dropped and nothing more is written.
    if (!m_reply || m_in_error)
        return;
    if (refused_reply())
        return;
    // While the name is awaited the data stays in the reply. A later call, after
    // set_output_name(), reads it all from the start.
    if (m_requestFileName && m_file_name.isEmpty())
        return;
    if (!m_output.isOpen()) {
        logi(QStringLiteral("download read :: m_output not open"));
        if (m_file_name.isEmpty()) {
            downloadInfoLabel->setText(tr("Error opening save file: %1").arg(tr("no file name")));
            stopButton->click();
            m_in_error = true;
            emit statusChanged();
            return;
        }
        logi(QStringLiteral("download read :: m_output WILL open"));
        // A folder that cannot be created is not checked here: it shows as a failure to open just
        // below.
        QDir().mkpath(QFileInfo(m_file_name).absolutePath());
        m_output.setFileName(partial_path());
        // Truncated: an earlier attempt's side file is written afresh.
        if (!m_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            logi(QStringLiteral("download read :: m_output ERROR opening"));
            downloadInfoLabel->setText(tr("Error opening save file: %1").arg(m_output.errorString()));
            tryAgainButton->setEnabled(true);
            tryAgainButton->show();
            m_in_error = true;
            stop();
            emit statusChanged();
            return;
        }
        emit statusChanged();
    }
    const QByteArray data = m_reply->readAll();
    // A failed write may leave errno untouched; cleared first, it cannot carry the reason of some
    // older failure.
    errno = 0;
    if (m_output.write(data) != data.size()) {
        // QFile gives a short write no reason: the failed write's errno does.
        const int error = errno;
        log(QStringLiteral("[ERROR] DownloadItem :: download read :: cannot write :: ") + QString::fromLocal8Bit(std::strerror(error)));
        downloadInfoLabel->setText(tr("Error saving: %1").arg(WriteFailure::reason(error)));
        m_write_failed = true;
        // In error before the abort: the cancelled reply's own report must
        // not tell the full disk as a network error.
        m_in_error = true;
        tryAgainButton->setEnabled(true);
        tryAgainButton->show();
        stop();
        emit statusChanged();
        return;
    }
    // Counts bytes handed to the file, not bytes announced or received; whole_content() compares
    // this number with the announced length.
    m_bytes_written += data.size();
    emit statusChanged();
}

void DownloadItem::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_bytes_received = bytesReceived;
    // An unknown total arrives as -1 and is kept as 0, which updateInfoLabel() shows as "?".
    m_bytes_total = qMax<qint64>(0, bytesTotal);
    if (bytesTotal < 0) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        // The bar counts in int: past 2 GiB both ends are given in KiB.
        const int shift = bytesTotal > std::numeric_limits<int>::max() ? 10 : 0;
        // 3 GiB is 3221225472 bytes and gives a maximum of 3145728. The maximum is set before the
        // value because QProgressBar ignores a value outside its range.
        progressBar->setMaximum(int(bytesTotal >> shift));
        progressBar->setValue(int(bytesReceived >> shift));
    }
    updateInfoLabel();
}

void DownloadItem::metaDataChanged() {}

// Ends the row on both paths. The engine writes its own file, so there only its final state
// counts. For a reply the order matters: collect the last data, flush, close, check, then rename;
// on failure the side file is removed and the first known cause stays on show.
void DownloadItem::finished()
{
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    bool ok = false;
    if (m_download) {
        ok = m_download->state() == QWebEngineDownloadRequest::DownloadCompleted;
    } else if (m_reply) {
        // An empty body brings no readyRead: this call still creates the side file, so a file of 0
        // bytes can get its name.
        if (!m_in_error && m_reply->error() == QNetworkReply::NoError)
            downloadReadyRead();
        // The last bytes may still be in QFile's buffer: a disk that refuses
        // them is said as a disk, not as a network, error.
        errno = 0;
        const bool flushed = !m_output.isOpen() || m_output.flush();
        // errno is copied at once, since close() and later calls may change it.
        int saveError = flushed ? 0 : errno;
        m_output.close();
        ok = !m_in_error && !m_write_failed && flushed && m_reply->error() == QNetworkReply::NoError
            && !m_output.fileName().isEmpty() && whole_content(m_reply, m_bytes_written);
        // The side file lies in the same folder as the target, so the rename needs no copy between
        // disks.
        if (ok) {
            // One rename replaces an older file: the name never goes missing.
            ok = std::rename(QFile::encodeName(partial_path()).constData(), QFile::encodeName(m_file_name).constData()) == 0;
            if (!ok)
                saveError = errno;
        }
        if (!ok) {
            QFile::remove(partial_path());
            // A refused flush or rename is told as a save error, anything else as a network error.
            // If m_in_error is already set, the earlier message stands.
            if (!m_in_error && (!flushed || saveError != 0)) {
                log(QStringLiteral("[ERROR] DownloadItem :: finished :: cannot save ") + m_file_name + QStringLiteral(" :: ")
                    + QString::fromLocal8Bit(std::strerror(saveError)));
                downloadInfoLabel->setText(tr("Error saving: %1").arg(WriteFailure::reason(saveError)));
                tryAgainButton->setEnabled(true);
                tryAgainButton->show();
                m_in_error = true;
            } else if (!m_in_error) {
                downloadInfoLabel->setText(tr("Network Error: %1").arg(LogRedaction::shown_network_error(m_reply)));
                tryAgainButton->setEnabled(true);
                tryAgainButton->show();
                m_in_error = true;
            }
        }
    }
    // Comes before updateInfoLabel(), whose text depends on m_finished through
    // downloadedSuccessfully().
    setFinished();
    updateInfoLabel();
    if (!ok && m_in_error)
        downloadInfoLabel->setText(downloadInfoLabel->text());
    logi(QStringLiteral("finished :: ") + m_file_name + " :: " + (ok ? "1" : "0"));
    emit statusChanged();
    // finished() can run twice for one attempt, by hand from init() and then by the reply's
    // signal. The flag keeps ended() to one report until init() or init_for_web() clears it.
    if (!m_reported) {
        m_reported = true;
        emit ended(m_file_name, ok);
    }
}

// Swaps the buttons first, so the row no longer passes for a success when the abort or cancel
// leads to finished(). On a user's stop the aborted reply comes back through error(), which shows
// the message and calls this again, this time without an abort.
void DownloadItem::stop()
{
    logi(QStringLiteral("stop"));
    setUpdatesEnabled(false);
    stopButton->setEnabled(false);
    stopButton->hide();
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    setUpdatesEnabled(true);
    // A reply that already failed is ending by itself (aborting it again
    // would report a second error).
    if (m_reply && m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError)
        m_reply->abort();
    // The cancellation comes back as a state change, and update_web_widget() then ends the row.
    if (m_download && !m_download->isFinished())
        m_download->cancel();
}

void DownloadItem::error(QNetworkReply::NetworkError)
{
    logi(QStringLiteral("error"));
    // The first error wins: a cancellation caused by our own abort does not replace the real
    // reason.
    if (m_in_error)
        return;
    downloadInfoLabel->setText(tr("Network Error: %1").arg(m_reply ? LogRedaction::shown_network_error(m_reply) : QString()));
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
    stop();
    m_in_error = true;
}

// Fetches m_url again from the first byte, whatever kind of row it was; nothing is resumed from
// the earlier attempt.
void DownloadItem::tryAgain()
{
    logi(QStringLiteral("tryAgain + ") + DownloadItem_Presentation::url_for_log(LogRedaction::redact_url(m_url)));
    if (!tryAgainButton->isEnabled())
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    stopButton->setEnabled(true);
    stopButton->show();
    progressBar->show();
    // Rows made from a reply or an engine download have no manager. The one created here belongs
    // to the row and serves later retries too.
    if (!m_manager) {
        m_manager = new NetworkRavevuManager(this);
        m_manager->setTransferTimeout(Raw_download_request::kIdleTimeoutMs);
    }
    QNetworkReply *old = m_reply;
    if (old) {
        // Cut off first, so that late signals of the old reply are not taken for those of the new
        // attempt.
        old->disconnect(this);
        old->deleteLater();
    }
    // From now on fetched here, not by the engine.
    m_download = nullptr;
    QFile::remove(m_file_name);
    m_reply = m_manager->get(QNetworkRequest(m_url));
    init();
    emit statusChanged();
}

void DownloadItem::open()
{
    const QString path = QFileInfo(m_file_name).absoluteFilePath();
    logi(QStringLiteral("open + ") + path);
    // fromLocalFile() keeps characters such as "#" or "?" as part of the path, where a plain URL
    // would split at them.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadItem::openRep()
{
    const QString path = QFileInfo(m_file_name).absoluteFilePath();
    logi(QStringLiteral("open + ") + path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Divides by powers of 1024 and keeps two decimals from KiB up: 500000 gives 488.28 KiB, with the
// decimal sign of the locale.
QString DownloadItem::unit_size_string(double x) const
{
    if (x < 1024)
        return tr("%L1 B").arg(x, 0, 'g');
    if (x < 1024 * 1024)
        return tr("%L1 KiB").arg(x / 1024, 0, 'f', 2);
    if (x < 1024.0 * 1024 * 1024)
        return tr("%L1 MiB").arg(x / (1024 * 1024), 0, 'f', 2);
    return tr("%L1 GiB").arg(x / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

// Whole units, cut and not rounded: 1536 gives 1 kB, 1048575 gives 1023 kB, 1048576 gives 1 MB. MB
// is the largest unit, so 3 GiB reads 3072 MB.
QString DownloadItem::sizeString(qint64 n) const
{
    if (n <= 1023)
        return QStringLiteral("%1 %2").arg(n).arg(tr("bytes"));
    if (n <= 1048575)
        return QStringLiteral("%1 %2").arg(n >> 10).arg(tr("kB"));
    return QStringLiteral("%1 %2").arg(n >> 20).arg(tr("MB"));
}

// Redraws the row from the engine's current state on every signal, and ends it when that state is
// final. After tryAgain() has dropped the engine's download it does nothing.
void DownloadItem::update_web_widget()
{
    if (!m_download)
        return;
    const qint64 total = m_download->totalBytes();
    const qint64 received = m_download->receivedBytes();
    // At least 1 ms, so the rate never divides by zero. It is the average since the start: 2000000
    // bytes in 4000 ms give 500000 bytes per second.
    const qint64 ms = m_download_time.isValid() ? qMax<qint64>(1, m_download_time.elapsed()) : 1;
    const double rate = double(received) / double(ms) * 1000.0;
    const QString speed = unit_size_string(rate);
    switch (m_download->state()) {
    case QWebEngineDownloadRequest::DownloadInProgress:
        logi(QStringLiteral("update_web_widget :: DownloadInProgress ") + QString::number(double(total), 'g', 6));
        progressBar->setEnabled(true);
        if (total >= 0) {
            // The bar counts in percent here, so sizes beyond the range of int do no harm: 250 of
            // 1000 bytes gives 25. A total of 0 is kept out of the division.
            progressBar->setMaximum(100);
            progressBar->setValue(total > 0 ? int(std::lround(double(received) * 100.0 / double(total))) : 0);
            progressBar->setFormat(tr("%p% - %1 of %2 downloaded - %3/s")
                                       .arg(unit_size_string(double(received)), unit_size_string(double(total)), speed));
        } else {
            progressBar->setValue(0);
            progressBar->setFormat(tr("unknown size - %1 downloaded - %2/s").arg(unit_size_string(double(received)), speed));
        }
        break;
    case QWebEngineDownloadRequest::DownloadCompleted:
        logi(QStringLiteral("update_web_widget :: DownloadCompleted"));
        progressBar->setMaximum(100);
        progressBar->setValue(100);
        progressBar->setDisabled(true);
        progressBar->setFormat(tr("completed - %1 downloaded - %2/s").arg(unit_size_string(double(received)), speed));
        finished();
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
    case QWebEngineDownloadRequest::DownloadInterrupted: {
        const bool cancelled = m_download->state() == QWebEngineDownloadRequest::DownloadCancelled;
        logi(cancelled ? QStringLiteral("update_web_widget :: DownloadCancelled")
                       : QStringLiteral("update_web_widget :: DownloadInterrupted"));
        progressBar->setValue(0);
        progressBar->setDisabled(true);
        progressBar->setFormat(cancelled ? tr("cancelled - %1 downloaded - %2/s").arg(unit_size_string(double(received)), speed)
                                         : tr("interrupted: %1").arg(m_download->interruptReasonString()));
        // An ended download ends its row: it no longer holds a running place.
        if (!m_finished) {
            m_in_error = true;
            tryAgainButton->setEnabled(true);
            tryAgainButton->show();
            finished();
        }
        break;
    }
    default:
        break;
    }
}

// Builds the text from the byte counters and the average speed. With 4000000 of 10000000 bytes
// after 8 seconds, the speed is 500000 and the text reads "3 MB of 9 MB (488 kB/sec) - 12 seconds
// remaining".
void DownloadItem::updateInfoLabel()
{
    const qint64 total = m_bytes_total;
    const qint64 received = m_bytes_received;
    const qint64 ms = m_download_time.isValid() ? qMax<qint64>(1, m_download_time.elapsed()) : 1;
    const double speed = double(received) * 1000.0 / double(ms);
    double remaining = speed > 0 ? double(total - received) / speed : 0;
    QString unit = tr("seconds");
    // Converted before rounding down: 90 seconds become 1.5 and are shown as 1 minute.
    if (remaining > 60) {
        remaining /= 60;
        unit = tr("minutes");
    }
    remaining = std::floor(remaining);
    QString text;
    if (downloadedSuccessfully()) {
        // For an engine download both counters stay 0 and so are equal: the size is then read from
        // the file on disk.
        text = total == received ? sizeString(QFileInfo(m_file_name).size())
                                 : tr("%1 of %2 - Stopped").arg(sizeString(received), sizeString(total));
    } else {
        // No estimate without a total. Less than one unit left is shown as 1, not 0.
        const QString rest = total == 0 ? QString()
                                        : tr("- %4 %5 remaining").arg(remaining == 0 ? 1 : remaining).arg(unit);
        text = tr("%1 of %2 (%3/sec) %4")
                   .arg(sizeString(received), total == 0 ? tr("?") : sizeString(total),
                        sizeString(qint64(speed)), rest);
    }
    // In error the label holds the reason, which progress reports must not overwrite.
    if (!m_in_error)
        downloadInfoLabel->setText(text);
}
