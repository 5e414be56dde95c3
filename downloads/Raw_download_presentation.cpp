/*
 * Shows the days of a recording system in a table and downloads the ticked ones. open() builds the
 * window with its requester, and update_frame() fills the table and enables the buttons once the
 * day list is there. An export passes through register_selected_days() and set_export(), which
 * queue the days and give each a row and a worker; do_export() then starts as many as the limit
 * allows. A worker's stop_download leads to has_stopped(), which frees its place and calls
 * do_export() again. queued_days and queued_sizes are parallel lists and must change together,
 * while workers is keyed by day.
 */
#include "downloads/Raw_download_presentation.h"

#include "app/DownloadFolder.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/SafePath.h"
#include "app/ServerOrigin.h"
#include "downloads/Raw_download.h"
#include "downloads/Raw_download_files.h"
#include "downloads/Raw_video_files.h"
#include "settings/NetworkRavevuManager.h"

#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QHBoxLayout>
#include <QPointer>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Days beyond this number wait in queued_days until has_stopped() makes room.
constexpr int kMaxRunningDays = 2;

void set_header_icon(QLabel *label, const QString &resource)
{
    QPixmap icon = QPixmap(resource).scaled(20, 20, Qt::KeepAspectRatio, Qt::FastTransformation);
    // The shared header icons are drawn white; here they stand on a white disc.
    QPainter painter(&icon);
    // SourceIn keeps the transparency of the icon and takes only the colour from the fill, so the
    // drawn shape turns dark grey and its surroundings stay clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(icon.rect(), QColor(0x33, 0x33, 0x33));
    // The painter has to let go of the pixmap before the label takes it.
    painter.end();
    label->setPixmap(icon);
}

} // namespace

Raw_download_presentation::Raw_download_presentation()
    : QWidget(nullptr)
{
    setupUi(this);
}

Raw_download_presentation::Raw_download_presentation(Raw_download *requester)
    : QWidget(nullptr)
    , requester(requester)
{
    setupUi(this);
    if (requester) {
        // The labels below show what the record holds at this moment; update_frame() sets them
        // again when the reply has been read.
        connect(requester, &Raw_download::download_finished, this, &Raw_download_presentation::update_frame);
        const Raw_video_files *record = requester->get_video_files();
        lbl_server_state->setText(record->get_status());
        lbl_server_name->setText(record->get_server());
        lbl_system_id->setText(record->get_system_id());
    }
    days_tableWidget->setColumnCount(3);
    days_tableWidget->setHorizontalHeaderLabels({QString(), tr("Jours"), tr("Taille")});
    days_tableWidget->verticalHeader()->setVisible(false);
    // Both buttons stay off until update_frame() has seen a usable day list, and they are
    // connected only there.
    btn_exportation->setEnabled(false);
    btn_sync_directory->setEnabled(false);

    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents->setMinimumSize(QSize(820, 520));

    lbl_export_directory->setText(default_export_directory());

    set_header_icon(label, QStringLiteral(":/imgs/003-info.png"));
    set_header_icon(label_3, QStringLiteral(":/imgs/004-document.png"));
    set_header_icon(label_4, QStringLiteral(":/imgs/001-up-arrow.png"));
}

Raw_download_presentation::~Raw_download_presentation()
{
    // Running days stop; every worker goes once its thread has ended, so
    // closing the window never waits on the network.
    const QList<Raw_download_files *> left = workers.values();
    // Emptied before the workers are released, so that no lookup by day can return one that is on
    // its way out.
    workers.clear();
    for (Raw_download_files *worker : left)
        worker->release();
}

Raw_download_presentation *Raw_download_presentation::open(const QString &server, const QString &key)
{
    // One window per server: a second one would fetch the same days into the
    // same folder beside the first. Asked again, the open one comes forward.
    static QHash<QString, QPointer<Raw_download_presentation>> open_windows;
    // The window is looked up by the server's normalized origin, so that different spellings of
    // one origin find the same window. Text that is no valid origin is used as it stands.
    const ServerOrigin origin = ServerOrigin::fromText(server);
    const QString name = origin.isValid() ? origin.toString() : server;
    // The map holds guarded pointers: the entry of a closed window reads as null, so a new window
    // is built and replaces it.
    if (Raw_download_presentation *shown = open_windows.value(name)) {
        log(QStringLiteral("[INFO] Download Presentation :: open :: already open, raised :: ") + LogRedaction::redact_text(name));
        shown->showNormal();
        shown->raise();
        shown->activateWindow();
        return shown;
    }
    auto *manager = new NetworkRavevuManager;
    auto *requester = new Raw_download(manager, key, server);
    // Ownership is chained, manager under requester under window, so closing the window frees all
    // three. The manager thereby stays alive as long as the requester that uses it.
    manager->setParent(requester);
    auto *window = new Raw_download_presentation(requester);
    requester->setParent(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    open_windows.insert(name, window);
    window->show();
    return window;
}

// Only stores the pointer. Unlike the constructor it does not connect download_finished, so
// update_frame() does not run by itself for a requester set this way.
void Raw_download_presentation::set_requester(Raw_download *requester)
{
    this->requester = requester;
}

void Raw_download_presentation::set_expanding_geometry(QWidget *widget, const QRect &rect)
{
    if (!widget)
        return;
    widget->setGeometry(rect);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QString Raw_download_presentation::default_export_directory()
{
    return DownloadFolder::path();
}

// The size is read as kB. The figure after the comma is the remainder out of 1024, not a decimal
// fraction: 1536 gives "1,512 MB" and 1572864 gives "1,512 GB". Negative or unreadable text gives
// "0,0 MB".
QString Raw_download_presentation::size_column_text(const QString &size)
{
    bool ok = false;
    qint64 n = size.trimmed().toLongLong(&ok);
    if (!ok || n < 0)
        n = 0;
    if (n >= 1024 * 1024)
        return QStringLiteral("%1,%2 GB").arg(n / (1024 * 1024)).arg((n / 1024) % 1024);
    return QStringLiteral("%1,%2 MB").arg(n / 1024).arg(n % 1024);
}

// Empty without a requester or when the identifier yields no usable name; callers then leave the
// folder without it.
QString Raw_download_presentation::safe_system_id() const
{
    if (!requester)
        return QString();
    return SafePath::component(requester->get_video_files()->get_system_id());
}

void Raw_download_presentation::update_frame()
{
    if (!requester)
        return;
    const Raw_video_files *record = requester->get_video_files();
    // The error is written first and a status from the record replaces it. A failed reply leaves
    // the record empty, so in that case the error stays visible.
    if (!requester->get_error().isEmpty())
        lbl_server_state->setText(requester->get_error());
    if (!record->get_status().isEmpty())
        lbl_server_state->setText(record->get_status());
    if (!record->get_server().isEmpty())
        lbl_server_name->setText(record->get_server());
    if (!record->get_system_id().isEmpty()) {
        lbl_system_id->setText(record->get_system_id());
        // The identifier names a folder: only as one safe component.
        const QString folder = safe_system_id();
        // Joined without a separator, so the label's text has to end with a slash at this point.
        if (!folder.isEmpty())
            lbl_export_directory->setText(lbl_export_directory->text() + folder);
    }
    // Without this status the table is left alone and the buttons keep their state.
    if (!record->get_status().contains(QLatin1String("deviceok")))
        return;

    const QHash<QString, QString> day_sizes = record->get_days();
    // The hash has no useful order, so the days are sorted as text.
    QStringList days = day_sizes.keys();
    std::sort(days.begin(), days.end());
    // Old rows go first, so that a second call does not list the days twice.
    days_tableWidget->setRowCount(0);
    for (const QString &day : days) {
        const int row = days_tableWidget->rowCount();
        days_tableWidget->insertRow(row);
        auto *check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(Qt::Unchecked);
        auto *name = new QTableWidgetItem(day);
        // Not editable, because register_selected_days() reads the day back from this cell and
        // uses it as the key for its size.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        auto *size = new QTableWidgetItem(size_column_text(day_sizes.value(day)));
        size->setFlags(size->flags() & ~Qt::ItemIsEditable);
        days_tableWidget->setItem(row, 0, check);
        days_tableWidget->setItem(row, 1, name);
        days_tableWidget->setItem(row, 2, size);
        days_tableWidget->resizeRowsToContents();
        days_tableWidget->resizeColumnsToContents();
    }
    btn_sync_directory->setEnabled(true);
    btn_exportation->setEnabled(true);
    // A second connection would run each click twice, so the buttons are connected on the first
    // pass only.
    if (!buttons_connected) {
        buttons_connected = true;
        connect(btn_sync_directory, &QPushButton::clicked, this, &Raw_download_presentation::set_export_directory);
        connect(btn_exportation, &QPushButton::clicked, this, &Raw_download_presentation::register_selected_days);
    }
}

void Raw_download_presentation::set_export_directory()
{
    QString chosen = QFileDialog::getExistingDirectory(this, tr("Répertoire de sauvegarde"),
                                                       lbl_export_directory->text(), QFileDialog::ShowDirsOnly);
    // An empty result means the dialog was cancelled; the former folder stays.
    if (chosen.isEmpty())
        return;
    const QString id = safe_system_id();
    // The system's own folder is added unless the choice already ends in it. With the identifier
    // "SYS1", "/data" becomes "/data/SYS1" and "/data/SYS1" stays as it is. The slash in the test
    // matters: "/data/MYSYS1" is another folder and becomes "/data/MYSYS1/SYS1".
    if (!id.isEmpty() && chosen != id && !chosen.endsWith(QLatin1Char('/') + id)) {
        if (!chosen.endsWith(QLatin1Char('/')))
            chosen += QLatin1Char('/');
        chosen += id;
    }
    lbl_export_directory->setText(chosen);
}

void Raw_download_presentation::register_selected_days()
{
    log("Download Presentation :: Do Export");
    // The sizes come from the record and not from the table, whose column holds formatted text
    // such as "1,512 MB" that the worker could not read as a number.
    const QHash<QString, QString> sizes = requester ? requester->get_video_files()->get_days()
                                                    : QHash<QString, QString>();
    QStringList days;
    QStringList day_sizes;
    for (int row = 0; row < days_tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *check = days_tableWidget->item(row, 0);
        const QTableWidgetItem *name = days_tableWidget->item(row, 1);
        if (!check || !name || check->checkState() != Qt::Checked)
            continue;
        days.append(name->text());
        day_sizes.append(sizes.value(name->text()));
    }
    set_export(days, day_sizes);
}

// Adds days to the queue and prepares a row and a worker for those that have none. A day still
// queued is not added twice; one that has ended has left the queue and can be exported again, with
// a new row.
void Raw_download_presentation::set_export(const QStringList &days, const QStringList &sizes)
{
    for (int i = 0; i < days.size(); ++i) {
        if (queued_days.contains(days.at(i)))
            continue;
        queued_days.append(days.at(i));
        // value() gives an empty size when the list is shorter than the days, which keeps both
        // queues the same length.
        queued_sizes.append(sizes.value(i));
    }
    for (int i = 0; i < queued_days.size(); ++i) {
        const QString &day = queued_days.at(i);
        // Days queued by an earlier call keep the worker and row they have.
        if (workers.contains(day))
            continue;
        auto *row = new QWidget;
        row->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        auto *row_layout = new QHBoxLayout(row);
        auto *bar = new QProgressBar(row);
        bar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        bar->setFormat(QStringLiteral("[") + day + QStringLiteral("] - Téléchargement en attente ..."));
        bar->setValue(0);
        auto *stop = new QPushButton(tr("Stop"), row);
        stop->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        row_layout->addWidget(bar);
        row_layout->addWidget(stop);

        // The worker takes the export folder shown at this moment, so a folder chosen later
        // applies only to days queued after it. It has no parent; it is kept in workers until
        // release().
        auto *worker = new Raw_download_files(requester ? requester->get_key() : QString(),
                                              requester ? requester->get_server() : QString(), bar, stop, row, day,
                                              queued_sizes.value(i), lbl_export_directory->text());
        // Has to come before do_export() starts the thread, since run() uses the VPN mode read
        // here.
        worker->set_network_manager(requester ? requester->get_network_manager() : nullptr);
        connect(worker, &Raw_download_files::stop_download, this, &Raw_download_presentation::has_stopped);
        workers.insert(day, worker);

        // The spacer is taken out and put back so that it stays below the newest row and keeps the
        // rows at the top.
        download_layout->removeItem(verticalSpacer);
        download_layout->addWidget(row, 0, Qt::AlignTop);
        download_layout->addItem(verticalSpacer);
    }
    do_export();
}

// Walks the queue in order and fills the free places. With days A, B and C queued, A and B start
// and C waits; when A ends, has_stopped() removes it and the next call starts C. Days already
// running are passed over, so repeated calls are harmless.
void Raw_download_presentation::do_export()
{
    for (const QString &day : std::as_const(queued_days)) {
        if (running_days.size() >= kMaxRunningDays)
            break;
        if (running_days.contains(day))
            continue;
        running_days.append(day);
        if (Raw_download_files *worker = workers.value(day))
            worker->start(QThread::InheritPriority);
    }
    status_Layout->setSizeConstraint(QLayout::SetNoConstraint);
}

// Also reached for a day stopped while it was still waiting: it is not in running_days, but taking
// it out of the queue keeps do_export() from starting it.
void Raw_download_presentation::has_stopped(const QString &day, QWidget *)
{
    running_days.removeAll(day);
    const int position = int(queued_days.indexOf(day));
    if (position >= 0) {
        // Both lists lose the same position, otherwise the later days would be paired with the
        // wrong sizes.
        queued_days.removeAt(position);
        if (position < queued_sizes.size())
            queued_sizes.removeAt(position);
    }
    // The row stays with the worker's last text; the worker itself goes.
    if (Raw_download_files *worker = workers.take(day))
        worker->release();
    // Called last, when the ended day is out of the queue and its place is free; any earlier it
    // could be picked again.
    do_export();
}
