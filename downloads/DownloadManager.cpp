/*
 * Keeps transfer items as the rows of a dialog and starts queued ones while fewer than two run. An
 * item enters through add_download_item, which ties its signals to the manager; from then on its
 * statusChanged drives updateRow, which refreshes the row and starts the next waiting item.
 * Replies already running join the same list without waiting for a turn. save() and load() carry
 * the list, the dialog size and the remove policy through a separate settings store.
 * download_kwdata and download_encode_data bypass that list: their rows go to a browser window
 * through show_rows.
 */
#include "downloads/DownloadManager.h"

#include "app/BrowserApplication.h"
#include "app/DiskWriter.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadItem.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadModel.h"
#include "downloads/EditTableView.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
#include "downloads/Raw_download_request.h"
#include "settings/NetworkRavevuManager.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

#include <memory>

namespace {

const char *const kButtonSheet =
    "QPushButton { font-weight: 400; text-align: center; white-space: nowrap; vertical-align: middle; "
    "font-size: 14px; line-height: 1.3; border: 1px solid transparent; border-radius: 3px; padding: 2px 5px; "
    "margin-left: 9px; margin-right: 9px; margin-bottom: 9px; height: 22px; color: #fff; "
    "background-color: #656565; border-color: #656565; }\n"
    "QPushButton:hover { color: #fff; background-color: #787878; border-color: #787878; }";

// A browser download's address as logged: credentials masked, the query left out.
QString url_text(const QUrl &url)
{
    return DownloadItem_Presentation::url_for_log(LogRedaction::redact_url(url));
}

// The saved list: a settings store of its own, group "downloadmanager".
std::unique_ptr<QSettings> saved_list()
{
    // The group stays open for the caller, so keys are used without a prefix. Destroying the
    // returned object writes pending changes, which lets save() return early without an explicit
    // sync.
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("downloadmanager"), QString());
    settings->beginGroup(QStringLiteral("downloadmanager"));
    return settings;
}

} // namespace

DownloadManager::DownloadManager(QWidget *parent) : QDialog(parent)
{
    m_network = new NetworkRavevuManager(this);
    // A transfer that moves no byte for this long ends as a failure the
    // item offers to try again, as the raw downloads do.
    m_network->setTransferTimeout(Raw_download_request::kIdleTimeoutMs);
    log(" [INFO] DownloadManager:: Create instance");
    setObjectName(QStringLiteral("DownloadDialog"));
    setWindowModality(Qt::WindowModal);
    // A list beside the browser windows: it never keeps the program running
    // once they are closed (closing it only hides it).
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(642, 514);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setWindowTitle(QStringLiteral("Downloads"));
    setStyleSheet(QStringLiteral("background-color:#333333;") + QLatin1String(kButtonSheet));
    auto *grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *column = new QVBoxLayout;
    column->setSizeConstraint(QLayout::SetFixedSize);
    downloadsView = new EditTableView(this);
    downloadsView->setObjectName(QStringLiteral("downloadsView"));
    downloadsView->setMinimumSize(640, 480);
    downloadsView->setStyleSheet(QStringLiteral("background-color:#333333;"));
    column->addWidget(downloadsView);
    auto *bottom = new QHBoxLayout;
    bottom->setSizeConstraint(QLayout::SetFixedSize);
    cleanupButton = new QPushButton(QStringLiteral("Effacer"), this);
    cleanupButton->setObjectName(QStringLiteral("cleanupButton"));
    // Nothing can be cleared yet; updateRow and load() enable it once some row has its stop button
    // disabled.
    cleanupButton->setEnabled(false);
    cleanupButton->setStyleSheet(QLatin1String(kButtonSheet));
    bottom->addWidget(cleanupButton);
    bottom->addItem(new QSpacerItem(58, 24, QSizePolicy::Expanding, QSizePolicy::Minimum));
    itemCount = new QLabel(QStringLiteral("0 Elements"), this);
    itemCount->setObjectName(QStringLiteral("itemCount"));
    itemCount->setStyleSheet(QStringLiteral("color:white;"));
    bottom->addWidget(itemCount);
    bottom->addItem(new QSpacerItem(58, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(bottom);
    grid->addLayout(column, 0, 0);

    downloadsView->setShowGrid(true);
    downloadsView->verticalHeader()->hide();
    downloadsView->horizontalHeader()->hide();
    downloadsView->horizontalHeader()->setStretchLastSection(true);
    model = new DownloadModel(this);
    downloadsView->setModel(model);
    connect(cleanupButton, &QPushButton::clicked, this, &DownloadManager::cleanup);
}

DownloadManager::~DownloadManager()
{
    log(" [INFO] DownloadManager:: Destroy instance");
    // The model was built on this manager, so it goes while the manager's members still exist.
    // Left to QObject's child cleanup, it would outlive them. Deleting it here also takes it off
    // the child list, so it is not deleted twice.
    delete model;
}

NetworkRavevuManager *DownloadManager::network()
{
    // One manager for every transfer: replacing it would abort the replies
    // of the downloads still running on the old one.
    if (!m_network) {
        m_network = new NetworkRavevuManager(this);
        m_network->setTransferTimeout(Raw_download_request::kIdleTimeoutMs);
    }
    return m_network;
}

// The policy is only held in memory here; save() writes it and reads it to decide whether the rows
// are stored.
void DownloadManager::setRemovePolicy(RemovePolicy policy)
{
    if (policy != m_removePolicy)
        m_removePolicy = policy;
}

// Takes the item off the list without deleting it, and returns null for a row out of range. The
// model and the count label are not told, so the caller has to keep them in step.
DownloadItem *DownloadManager::take_item(int row)
{
    return row >= 0 && row < downloads.size() ? downloads.takeAt(row) : nullptr;
}

// Counts items started and not yet finished, the figure compared with the limit of two. Items
// still waiting are left out.
int DownloadManager::running_download_count() const
{
    int count = 0;
    for (const DownloadItem *item : downloads)
        if (item->isStarted() && !item->isFinished())
            ++count;
    return count;
}

// Goes by the stop button, not by the transfer's state, so it can differ from
// running_download_count. load() disables that button on restored rows, which makes them count as
// ended.
int DownloadManager::active_download_count() const
{
    int count = 0;
    for (const DownloadItem *item : downloads)
        if (item->stopButton->isEnabled())
            ++count;
    return count;
}

void DownloadManager::update_item_count()
{
    itemCount->setText(downloads.size() == 1 ? tr("1 Download") : tr("%1 Downloads").arg(downloads.size()));
}

void DownloadManager::add_download_item(DownloadItem *item)
{
    // Connected only now: whatever an item signalled while being started earlier did not reach the
    // manager. The statusChanged emitted further down makes up for it.
    connect(item, &DownloadItem::statusChanged, this, &DownloadManager::updateRow);
    connect(item, &DownloadItem::ended, this, &DownloadManager::download_finished);
    const int row = int(downloads.size());
    // The list may change only between these two model calls, so the view learns of the new row in
    // step with it. The row number is the size before the append: with 3 items held, the new one
    // is row 3.
    model->begin_append(row);
    downloads.append(item);
    model->end_append();
    update_item_count();
    // Only an item entering an empty list opens the dialog; later ones leave it hidden if the user
    // closed it.
    if (row == 0)
        show();
    // The row must already exist in the model, since an invalid index is ignored here. The view
    // takes ownership of the item widget, which is why load() can create items without a parent.
    downloadsView->setIndexWidget(model->index(row, 0), item);
    item->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    downloadsView->setRowHeight(row, 100);
    // Runs updateRow with this item as sender. It has to come after the append, because updateRow
    // ignores a sender that is not in the list.
    emit item->statusChanged();
    downloadsView->viewport()->update();
    // Arms two one-pixel resizes for the next status changes. From 642 x 514, the first gives 643
    // x 515 and lowers the counter to 0, the second gives 642 x 514 and leaves -1, after which
    // updateRow no longer resizes.
    resize_passes = 1;
}

void DownloadManager::updateRow()
{
    // The row is found through sender(), so this slot works only when reached by a signal. A
    // direct call, or an item already taken off the list, gives row -1 and does nothing.
    auto *item = qobject_cast<DownloadItem *>(sender());
    const int row = int(downloads.indexOf(item));
    if (row < 0)
        return;
    item->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    downloadsView->setRowHeight(row, 100);
    if (item->downloadedSuccessfully()) {
        KWDownload_log::set_downloading(item->fileName(), false);
        log("[INFO] DownloadManager :: STOPPED FILE        " + item->fileName());
        log("[INFO] DownloadManager :: download count     " + QString::number(downloads.size()));
    }
    // Enabled as soon as one row has its stop button disabled: with 3 rows and 2 active, 2 < 3
    // holds. While the dialog is hidden the button keeps its previous state.
    if (isVisible())
        cleanupButton->setEnabled(active_download_count() < downloads.size());
    // The oldest waiting item in list order gets the free place, and the loop stops after one
    // start. With two running and a third waiting, the end of one brings the count to 1 and the
    // third starts.
    if (running_download_count() < 2) {
        for (int i = 0; i < downloads.size(); ++i) {
            DownloadItem *waiting = downloads.at(i);
            if (!waiting->isFinished() && !waiting->isStarted()) {
                log("[INFO] DownloadManager :: START NEW DOWNLOAD " + QString::number(i));
                waiting->start_downloading_item();
                break;
            }
        }
    }
    if (resize_passes > 0)
        resize(width() + 1, height() + 1);
    else if (resize_passes == 0)
        resize(width() - 1, height() - 1);
    if (resize_passes >= 0)
        --resize_passes;
}

void DownloadManager::cleanup()
{
    if (downloads.isEmpty())
        return;
    // The whole range is offered to the model. The label is then set from what the list still
    // holds instead of being reset to zero.
    model->removeRows(0, int(downloads.size()));
    update_item_count();
}

void DownloadManager::handleUnsupportedContent(QNetworkReply *reply, const QString &filename, bool requestFileName)
{
    if (!reply || reply->url().isEmpty())
        return;
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // Only a declared length of zero is dropped. Without the header, `ok` is false and the reply
    // is accepted, which covers bodies of unknown length and requests whose headers have not
    // arrived.
    if (ok && length == 0)
        return;
    log("[INFO] DownloadManager :: handleUnsupportedContent" + url_text(reply->url())
        + " requestFileName " + (requestFileName ? "1" : "0"));
    add_download_item(new DownloadItem(reply, requestFileName, this, filename));
}

void DownloadManager::download(const QNetworkRequest &request, const QString &filename, bool requestFileName)
{
    if (request.url().isEmpty())
        return;
    log("[INFO] DownloadManager :: download :: " + url_text(request.url()));
    // get() sends the request at once, so this path does not look at the limit of two;
    // insert_download_to_waiting_list is the one that queues.
    handleUnsupportedContent(network()->get(request), filename, requestFileName);
}

void DownloadManager::download(const QNetworkRequest &request, bool requestFileName)
{
    download(request, QString(), requestFileName);
}

void DownloadManager::download(const QUrl &url, bool requestFileName)
{
    download(QNetworkRequest(url), requestFileName);
}

void DownloadManager::download(QWebEngineDownloadRequest *request, const QString &filename, bool)
{
    if (!request)
        return;
    download_from_web(request, filename);
}

void DownloadManager::download_from_web(QWebEngineDownloadRequest *request, const QString &filepath)
{
    log("[INFO] DownloadManager :: download from web to " + filepath);
    auto *item = new DownloadItem(request, request->url().toDisplayString(), false, this, filepath);
    // Started before it joins the list. The other way round, the status change emitted by
    // add_download_item could start it as a waiting item, and this call could then start it again.
    // With two already running it is added unstarted, and updateRow picks it up later.
    if (running_download_count() < 2)
        item->start_downloading_item();
    add_download_item(item);
}

void DownloadManager::insert_download_to_waiting_list(NetworkRavevuManager *manager, const QString &url,
                                                      const QString &filename, bool requestFileName)
{
    auto *item = new DownloadItem(manager, url, requestFileName, this, filename);
    // Same order as in download_from_web, for the same reason. The item gets a manager and an
    // address instead of a running reply, so it can wait its turn.
    if (running_download_count() < 2)
        item->start_downloading_item();
    add_download_item(item);
}

void DownloadManager::showEvent(QShowEvent *event)
{
    log("[INFO] DownloadManager :: showEvent");
    QDialog::showEvent(event);
}

void DownloadManager::closeEvent(QCloseEvent *event)
{
    log("[INFO] DownloadManager :: closeEvent");
    event->ignore();
    hide();
}

void DownloadManager::clear_saved_downloads()
{
    // A window's close and the quit empty it: a synced write of its file
    // when it held anything, never on the GUI thread.
    static DiskWriter *writer = new DiskWriter(QStringLiteral("saved downloads list writer"));
    // The job opens its own store and captures nothing, so it does not depend on this manager
    // still existing when it runs.
    writer->post(QStringLiteral("clear"), [] {
        std::unique_ptr<QSettings> settings = saved_list();
        // clear() empties the whole store, not just the open group. The size and the policy go
        // too, so the next load() keeps the constructor's size and falls back to Never.
        settings->clear();
        settings->endGroup();
    });
}

void DownloadManager::save() const
{
    log("[INFO] DownloadManager :: Save");
    std::unique_ptr<QSettings> settings = saved_list();
    // Emptied before anything is written, so a list shorter than the last one leaves no old rows
    // behind.
    settings->clear();
    const QMetaEnum policies = QMetaEnum::fromType<RemovePolicy>();
    // Stored by name, so renumbering the enum does not change the meaning of a saved list;
    // renaming a value does, and load() then falls back to Never.
    settings->setValue(QStringLiteral("removeDownloadsPolicy"), QLatin1String(policies.valueToKey(m_removePolicy)));
    settings->setValue(QStringLiteral("size"), size());
    // Under Exit just the policy and the size are kept.
    if (m_removePolicy == Exit)
        return;
    log("[INFO] DownloadManager ::download count " + QString::number(downloads.size()));
    for (int i = 0; i < downloads.size(); ++i) {
        // Rows are numbered from 0 without gaps, as download_0_url, download_0_location and
        // download_0_done. load() relies on this, as it stops at the first number that has no url.
        const QString prefix = QStringLiteral("download_%1_").arg(i);
        log("[INFO ]DownloadManager:: SAVE :: insert key " + prefix);
        settings->setValue(prefix + "url", downloads.at(i)->url());
        log("[INFO ]DownloadManager:: SAVE :: url " + url_text(downloads.at(i)->url()));
        settings->setValue(prefix + "location", QFileInfo(downloads.at(i)->fileName()).filePath());
        // True only for a success: a failed or unfinished row is stored as false and comes back
        // with its try again button.
        settings->setValue(prefix + "done", downloads.at(i)->downloadedSuccessfully());
    }
    for (int i = int(downloads.size());; ++i) {
        const QString prefix = QStringLiteral("download_%1_").arg(i);
        if (!settings->contains(prefix + "url"))
            break;
        log("[INFO ]DownloadManager:: SAVE :: remove key " + prefix);
        settings->remove(prefix + "url");
        settings->remove(prefix + "location");
        settings->remove(prefix + "done");
    }
}

void DownloadManager::load()
{
    log("[INFO] DownloadManager ::Load");
    std::unique_ptr<QSettings> settings = saved_list();
    const QSize saved = settings->value(QStringLiteral("size")).toSize();
    // A missing entry reads as an invalid size of -1 by -1, and the dialog then keeps the size it
    // has.
    if (saved.width() >= 0 && saved.height() >= 0 && saved.isValid())
        resize(saved);
    const QMetaEnum policies = QMetaEnum::fromType<RemovePolicy>();
    bool known = false;
    const int policy = policies.keyToValue(
        settings->value(QStringLiteral("removeDownloadsPolicy"), QStringLiteral("Never")).toString().toLatin1(), &known);
    m_removePolicy = known ? RemovePolicy(policy) : Never;
    for (int i = 0;; ++i) {
        const QString prefix = QStringLiteral("download_%1_").arg(i);
        if (!settings->contains(prefix + "url"))
            break;
        log("[INFO ]DownloadManager:: LOAD :: contain key " + prefix);
        const QUrl url = settings->value(prefix + "url").toUrl();
        log("[INFO] DownloadManager ::Load url " + url_text(url));
        const QString location = settings->value(prefix + "location").toString();
        // An entry without this key counts as done, so it is not offered for another try.
        const bool done = settings->value(prefix + "done", true).toBool();
        // An incomplete entry is skipped without ending the loop: if row 1 has no location, row 2
        // is still read.
        if (url.isEmpty() || location.isEmpty())
            continue;
        // There is no reply to follow; the row is filled in by hand from the saved values. All of
        // it is set before add_download_item, whose status change already reads the stop button.
        auto *item = new DownloadItem(static_cast<QNetworkReply *>(nullptr), true, nullptr, QString());
        item->set_output_name(location);
        item->set_url(url);
        item->stopButton->hide();
        item->stopButton->setEnabled(false);
        item->tryAgainButton->setVisible(!done);
        item->tryAgainButton->setEnabled(!done);
        item->progressBar->setVisible(!done);
        add_download_item(item);
    }
    // Set here as well because an empty saved list triggers no updateRow: 0 < 0 leaves the button
    // disabled, while three ended rows give 0 < 3.
    cleanupButton->setEnabled(active_download_count() < downloads.size());
}

void DownloadManager::show_rows(const QList<Presentation_Interface *> &rows, QObject *origin)
{
    // Listeners hear of the rows before a window is found. If there is none, the rows are deleted
    // below, so a listener must not keep plain pointers to them.
    emit rows_created(rows);
    // The window the work came from, whichever is active now: under a modal
    // dialog (a save box, the player's export dialog) none is, and the
    // newest window stood for every other.
    MainWindow *window = BrowserApplication::windowOf(origin);
    BrowserApplication *app = BrowserApplication::instance();
    if (!window && app)
        window = app->mainWindow();
    if (!window) {
        log("[WARN] DownloadManager :: no main window to show the download");
        // No window takes the rows over, so they are freed here; otherwise they are handed to the
        // window.
        qDeleteAll(rows);
        return;
    }
    window->display_download_details(rows);
}

void DownloadManager::download_kwdata(const QString &server_url, const QString &url, const QString &directory,
                                      const QString &file_name, QObject *origin)
{
    log("[INFO] DownloadManager ::download_kwdata() + " + server_url);
    log("[INFO] DownloadManager ::download_kwdata() + " + DownloadItem_Presentation::url_for_log(url));
    // The file is only ever asked of the page's own server.
    const QUrl source = ServerOrigin(QUrl(server_url)).resolved(url);
    // Checked after resolving, so the scheme tested is the one that would be fetched; a file:
    // address ends here. QUrl keeps schemes in lower case, so HTTP matches too.
    if (!source.isValid() || (source.scheme() != QLatin1String("http") && source.scheme() != QLatin1String("https"))) {
        log("[ERROR] DownloadManager ::download_kwdata() :: not a path on the server :: "
            + DownloadItem_Presentation::url_for_log(url));
        return;
    }
    // Despite its name, `directory` is the path of the local file: it is given to the row as its
    // file path.
    if (directory.isEmpty()) {
        log("[ERROR] DownloadManager ::download_kwdata() :: no file chosen");
        return;
    }
    log("[INFO] DownloadManager ::filename + " + directory);
    // Kept percent-encoded because the row receives text: a space stays %20 instead of being
    // decoded on the way.
    const QString source_text = source.toString(QUrl::FullyEncoded);
    KWDownload_log::add(file_name, QStringLiteral("n/a"), source_text, directory);
    auto *row = new DownloadItem_Presentation(network(), source_text, true, this, directory, QString());
    show_rows({row}, origin);
}

void DownloadManager::download_encode_data(const QString &url_scheme, const QString &url_host,
                                           const QString &url_port, const QString &session_id,
                                           const QString &start_time, const QString &register_filepath,
                                           const QString &video_format, const QString &video_stream_id,
                                           const QString &cam_name, int cam_id, int pre_export, int time_overlay,
                                           int export_time, const QString &, const QString &archive_file_name,
                                           const QString &descriptor_file_name,
                                           const QString &descriptor_file_content64, bool replace_confirmed,
                                           QObject *origin)
{
    log("[INFO] DownloadManager :: download encode data");
    // Many neighbouring arguments share a type, so two swapped ones would still compile; keep this
    // order matched to the worker's constructor.
    auto *worker = new KWDownload_encode_data(url_scheme, url_host, url_port, session_id, start_time,
                                              register_filepath, video_format, video_stream_id, cam_name, cam_id,
                                              pre_export, time_overlay, export_time);
    if (!archive_file_name.isEmpty())
        worker->set_archive_file_name(archive_file_name);
    // The descriptor's content is passed on only along with a name; content without a name is
    // dropped.
    if (!descriptor_file_name.isEmpty())
        worker->set_descriptor(descriptor_file_content64, descriptor_file_name);
    worker->set_replace_existing(replace_confirmed);
    auto *row = new DownloadEncodeItem_Presentation(this, register_filepath);
    row->setType(QStringLiteral("encode"));
    // Given to the row once its options are set, and before show_rows passes the row to listeners
    // and the window.
    row->set_worker(worker);
    show_rows({row}, origin);
}
