/*
 * Builds the downloads panel and moves its rows between three lists: active, succeeded and failed.
 * A row enters through add_item(), and its statusChanged signal then drives update(), which swaps
 * an ended row for a new one in the right list, starts waiting rows and refreshes the counts. A
 * retry on a failed row goes through updateFromError(), which builds a fresh row and sends it back
 * to add_item(). Both slots find their row with sender(), so they do their work only when a signal
 * calls them. Each list has its own model and view, and the rows are live widgets laid over the
 * view's cells.
 */
#include "downloads/Download_presentation.h"

#include "app/EscapeHold.h"
#include "app/Log.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/DownloadPresentationModel.h"
#include "downloads/EditTableView.h"
#include "downloads/KWDownload_log.h"
#include "downloads/Presentation_Interface.h"
#include "downloads/SqueezeLabel.h"

#include <QPointer>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <chrono>

namespace {

constexpr int kRowHeight = 100;

void logi(const QString &details)
{
    log("[INFO] Download Presentation :: " + details);
}

// The %1 is the object name of the column, so the border and background apply to that widget
// alone, while the unnamed rules also reach its children.
const char *const kColumnSheet =
    "QWidget { color: #fff; font-size: 14px; font-family: \"Public Sans\"; }\n"
    "QWidget#%1 { background: rgba(0,0,0,0.5); border: 2px solid rgba(255,255,255,0.2); border-radius: 5px; }\n"
    "QProgressBar::chunk { background-color: #B71C1C; }\n"
    "QPushButton { background-color: #B71C1C; border-color: #B71C1C; }\n"
    "QPushButton:hover { background-color: #B73030; border-color: #B72525; }\n"
    "QToolTip { color: white; border: 1px solid silver; }";

const char *const kTabSheet =
    "QTabWidget::pane { border-top: 2px solid #C2C7CB; background: #333333; }\n"
    "QTabWidget::tab-bar { alignment: center; left: 1px; }\n"
    "QTabBar::tab { background: transparent; border: 2px solid #656565; border-top-left-radius: 4px; "
    "border-top-right-radius: 4px; min-width: 150px; min-height: 18px; padding: 5px; font-size: 13px; "
    "font-weight: 300; }\n"
    "QTabBar::tab:selected { background: #656565; }\n"
    "QTabBar::tab:hover { background: #787878; color: white; }";

// The failures' tab (the last) in red while it holds any. The window's own
// tabs colour every tab's text with their sheet, which the tab's text colour
// alone does not show through; the bar's own sheet comes before theirs.
const char *const kFailuresTabSheet = "QTabBar::tab:last { color: #ff0000; }";

// A new QSizePolicy starts without the height-for-width flag, so the widget's own flag is copied
// over before the policy is replaced.
void set_policy(QWidget *widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    QSizePolicy policy(horizontal, vertical);
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

// The object name and the name put into the sheet must be the same, or the frame rule of
// kColumnSheet matches nothing.
QWidget *column(QWidget *parent, const char *name)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QLatin1String(name));
    box->setStyleSheet(QString::fromLatin1(kColumnSheet).arg(QLatin1String(name)));
    return box;
}

// The model has a single column; stretching the last section makes it, and the row widget laid on
// it, take the full width of the view. With both headers hidden the table looks like a plain list.
void set_up_view(EditTableView *view, DownloadPresentationModel *model)
{
    view->setShowGrid(true);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setModel(model);
    view->setStyleSheet(QStringLiteral("EditTableView::item {border: 0px;border-bottom: 1px solid gray;}"));
}

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The form comes first because the views must exist before they get their models. The models are
// children of the panel and keep a pointer to it, through which they ask list_of() for their rows.
Download_presentation::Download_presentation(QWidget *parent) : QWidget(parent)
{
    build_form();
    m_activeModel = new DownloadPresentationModel(this, QStringLiteral("download"), this);
    m_successModel = new DownloadPresentationModel(this, QStringLiteral("success"), this);
    m_errorModel = new DownloadPresentationModel(this, QStringLiteral("error"), this);
    set_up_view(downloadsView, m_activeModel);
    set_up_view(finished_downloadsView, m_successModel);
    set_up_view(failure_downloadsView, m_errorModel);
    const QImage icon(QStringLiteral(":/imgs/download.png"));
    // Setting the pixmap replaces the placeholder text that build_form() gave the label.
    label_14->setPixmap(QPixmap::fromImage(icon).scaled(20, 20, Qt::KeepAspectRatio, Qt::FastTransformation));
}

Download_presentation::~Download_presentation() = default;

// Lays out two columns: the active downloads on the left, under a header that carries their count,
// and on the right a tab widget with one view for the successes and one for the failures. It only
// creates widgets; the views stay without a model until the constructor gives them one.
void Download_presentation::build_form()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Download_presentation"));
    resize(1093, 674);
    set_policy(this, QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(QStringLiteral("QWidget { background: #333333;}"));
    setWindowTitle(tr("Form"));

    auto *horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setContentsMargins(3, 3, 3, 1);

    QWidget *widget_16 = column(this, "widget_16");
    set_policy(widget_16, QSizePolicy::Expanding, QSizePolicy::Preferred);
    widget_16->setLayoutDirection(Qt::LeftToRight);
    auto *verticalLayout_10 = new QVBoxLayout(widget_16);
    verticalLayout_10->setContentsMargins(0, 0, 0, 2);
    auto *widget_17 = new QWidget(widget_16);
    widget_17->setObjectName(QStringLiteral("widget_17"));
    widget_17->setStyleSheet(QStringLiteral(
        "QWidget#widget_17 { font-size: 16px; font-weight: 500; background: rgba(255,255,255,0.2); color: white; "
        "border-bottom: 2px solid rgba(255,255,255,0.1); border-radius: 5px; }"));
    auto *horizontalLayout_13 = new QHBoxLayout(widget_17);
    label_14 = new QLabel(widget_17);
    label_14->setObjectName(QStringLiteral("label_14"));
    set_policy(label_14, QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_14->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_14->setText(tr("Img"));
    label_14->setStyleSheet(QStringLiteral(
        "QLabel { min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px; padding: 5px; "
        "background: white; border-radius: 15px; margin-right: 5px; }"));
    label_current_download = new QLabel(widget_17);
    label_current_download->setObjectName(QStringLiteral("label_current_download"));
    label_current_download->setText(tr("En cours"));
    label_current_download->setStyleSheet(
        QStringLiteral("QLabel { background: transparent; padding: 5px; margin-right: 5px; }"));
    horizontalLayout_13->addWidget(label_14);
    horizontalLayout_13->addWidget(label_current_download);
    verticalLayout_10->addWidget(widget_17);
    downloadsView = new EditTableView(widget_16);
    downloadsView->setObjectName(QStringLiteral("downloadsView"));
    verticalLayout_10->addWidget(downloadsView);
    horizontalLayout->addWidget(widget_16);

    QWidget *widget = column(this, "widget");
    set_policy(widget, QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setContentsMargins(2, 2, 2, 2);
    tabWidget = new QTabWidget(widget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    set_policy(tabWidget, QSizePolicy::Expanding, QSizePolicy::Expanding);
    tabWidget->setStyleSheet(QLatin1String(kTabSheet));
    QWidget *tab_success = column(tabWidget, "tab_success");
    set_policy(tab_success, QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *verticalLayout_2 = new QVBoxLayout(tab_success);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    finished_downloadsView = new EditTableView(tab_success);
    finished_downloadsView->setObjectName(QStringLiteral("finished_downloadsView"));
    set_policy(finished_downloadsView, QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_2->addWidget(finished_downloadsView);
    // The order of the tabs matters: refresh_counters() writes the successes to index 0 and the
    // failures to index 1, and the red sheet picks the failures as the last tab. A tab added after
    // them would take the red colour.
    tabWidget->addTab(tab_success, tr("Réussis"));
    QWidget *tab_failure = column(tabWidget, "tab_failure");
    set_policy(tab_failure, QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *verticalLayout_3 = new QVBoxLayout(tab_failure);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    failure_downloadsView = new EditTableView(tab_failure);
    failure_downloadsView->setObjectName(QStringLiteral("failure_downloadsView"));
    verticalLayout_3->addWidget(failure_downloadsView);
    tabWidget->addTab(tab_failure, tr("Échoués"));
    tabWidget->setCurrentIndex(0);
    verticalLayout->addWidget(tabWidget);
    horizontalLayout->addWidget(widget);
}

// Returns the panel's own list, not a copy, so that a model's removeRows() edits it directly.
// Callers must be ready for null when the kind is none of the three.
QList<Presentation_Interface *> *Download_presentation::list_of(const QString &kind)
{
    if (kind == QLatin1String("download"))
        return &m_active;
    if (kind == QLatin1String("success"))
        return &m_success;
    if (kind == QLatin1String("error"))
        return &m_failed;
    return nullptr;
}

// Puts a row at the end of the active list and shows it as waiting. The closing statusChanged runs
// update(), which may start the row at once, so connection, list entry and labels must all be
// ready before it. A null row is ignored.
void Download_presentation::add_item(Presentation_Interface *row)
{
    if (!row)
        return;
    logi(QStringLiteral("add item"));
    // The unique connection keeps a row that is already connected from calling update() twice for
    // each signal.
    connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update, Qt::UniqueConnection);
    const int n = int(m_active.size());
    // The count before the append is also the index of the new row: with two rows listed, the new
    // one is row 2. The list must change between the two notifications, or the view would count
    // its rows wrongly.
    m_activeModel->begin_append(n);
    m_active.append(row);
    m_activeModel->end_append();
    if (n == 0)
        show();
    // This needs a valid index, hence its place after end_append(). The view takes ownership of
    // the widget given to it.
    downloadsView->setIndexWidget(m_activeModel->index(n, 0), row);
    row->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    downloadsView->setRowHeight(n, kRowHeight);
    row->fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    // The waiting text is written before the signal below, so that a row started by it can put its
    // own status over this one.
    row->downloadInfoLabel->setText(tr("En attente..."));
    row->downloadInfoLabel->setVisible(true);
    row->progressBar->setStyleSheet(QLatin1String(Ui_DownloadItem_Presentation::kProgressBarSheet));
    emit row->statusChanged();
    downloadsView->viewport()->update();
}

// Adds an ended row to the success or failure list, in the same order as add_item(): notify,
// append, then lay the widget on its cell. It connects no signals and changes no labels; the
// caller does both where the row needs them.
void Download_presentation::append(QList<Presentation_Interface *> &rows, DownloadPresentationModel *model,
                                   EditTableView *view, Presentation_Interface *row)
{
    const int n = int(rows.size());
    model->begin_append(n);
    rows.append(row);
    model->end_append();
    view->setIndexWidget(model->index(n, 0), row);
    view->setRowHeight(n, kRowHeight);
}

// Starts the first row, in list order, that is neither started nor finished, and no more than one.
// It does not look at how many are running, as it is called when a success has just freed a place.
// Returning right after the start means that a change of m_active made during it cannot upset the
// loop.
void Download_presentation::start_next(const QString &context)
{
    for (int i = 0; i < m_active.size(); ++i) {
        Presentation_Interface *row = m_active.at(i);
        if (row && !row->isFinished() && !row->isStarted()) {
            log("[INFO] Download Presentation ::" + context + "START NEW DOWNLOAD " + QString::number(i));
            row->start_downloading_item();
            return;
        }
    }
}

// A paused row does not count, so pausing a download lets update() start a waiting one in its
// place.
int Download_presentation::running_count() const
{
    int count = 0;
    for (const Presentation_Interface *row : m_active)
        if (row && row->isStarted() && !row->isFinished() && !row->isPaused())
            ++count;
    return count;
}

// Counts the rows that can be stopped, judged by their stop button. This is the test closeEvent()
// uses too, and it is not the same as running_count(): paused rows are not excluded here as such.
int Download_presentation::active_download_count() const
{
    int count = 0;
    for (const Presentation_Interface *row : m_active)
        if (row && row->stopButton->isEnabled())
            ++count;
    return count;
}

// Handles the statusChanged of a row. An ended row is replaced, not moved: a new widget takes over
// its files or name and its status text, goes to the success or failure list, and the old one is
// removed from the active list. Then one waiting row may be started and the counts are rewritten.
// With no active row, or when called without a row as sender, it does nothing, counts included.
void Download_presentation::update()
{
    if (m_active.isEmpty()) {
        logi(QStringLiteral("no download to update"));
        return;
    }
    auto *sender_row = qobject_cast<Presentation_Interface *>(sender());
    if (!sender_row)
        return;
    bool removed = false;
    // Makes at most one removal attempt per call, since two branches below may ask for it. The
    // index is looked up at that moment because the list may have changed. The sender remains
    // usable afterwards: the model only schedules its deletion.
    const auto remove_sender = [&] {
        if (removed)
            return;
        removed = true;
        const int index = int(m_active.indexOf(sender_row));
        if (index >= 0)
            m_activeModel->removeRows(index, 1);
    };
    const QString kind = sender_row->type();
    const QString file = sender_row->fileName();
    // A row already replaced can still report (a worker's last word on its
    // way): it must not be listed a second time.
    const bool listed = m_active.contains(sender_row);

    // An unlisted sender, such as a failed row that reports again, changes no list but still
    // reaches the start of a waiting row and the counts below.
    if (!listed) {
    } else if (kind.contains(QLatin1String("multi"))) {
        auto *multi = qobject_cast<DownloadMultiItems_Presentation *>(sender_row);
        // A multi job is judged only once it is no longer started. This test and the next are
        // separate, not alternatives: a job that meets both gets one row for the files it fetched
        // and another for those that failed.
        if (multi && !multi->isStarted() && multi->downloadedSuccessfully() && !multi->done_files().isEmpty()) {
            logi(QStringLiteral("multi type :: update :: downloadedSuccessfully"));
            auto *row = new DownloadMultiItems_Presentation(multi->pending_files(), multi->done_files(),
                                                            multi->archive_path());
            row->setType(QStringLiteral("multi"));
            remove_sender();
            append(m_success, m_successModel, finished_downloadsView, row);
            logi("multi type :: update :: STOPPED FILE        " + file);
            logi(QStringLiteral("multi type :: update :: START NEW DOWNLOAD  "));
            start_next(QStringLiteral(" multi type :: update :: "));
            downloadsView->viewport()->update();
            finished_downloadsView->viewport()->update();
            logi(QStringLiteral("multi type :: update :: downloadedSuccessfully done"));
            logi("multi type :: update :: files downloaded in "
                 + QString::number(double(now_ns() - m_lastStart) / 1e9, 'g', 6) + " s");
        }
        if (multi && !multi->isStarted() && (multi->isInError() || !multi->failed_files().isEmpty())) {
            logi(QStringLiteral("multi type :: update :: error detected"));
            // The failed files become the remaining files of the new row and its downloaded list
            // is empty, so a retry asks for the failures alone. For 10 files with 2 failed, the
            // new row holds 2.
            auto *row = new DownloadMultiItems_Presentation(multi->failed_files(), {}, multi->archive_path());
            connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
            connect(row, &DownloadMultiItems_Presentation::tryAgainFromError, this,
                    &Download_presentation::updateFromError);
            row->setType(QStringLiteral("multi"));
            row->set_error_flag(true);
            row->downloadInfoLabel->setText(sender_row->downloadInfoLabel->text());
            // The reasons of the archives refused, one a line.
            row->downloadInfoLabel->setToolTip(sender_row->downloadInfoLabel->toolTip());
            // An enabled retry button is also what lets removeRows() take a row that did not
            // succeed off the list, both for a retry and when the list is cleared.
            row->tryAgainButton->setEnabled(true);
            row->tryAgainButton->show();
            remove_sender();
            append(m_failed, m_errorModel, failure_downloadsView, row);
            downloadsView->viewport()->update();
            failure_downloadsView->viewport()->update();
        }
        // Looked up again after the branches above: it is -1 when the row has been removed, and
        // then there is no height to restore.
        const int index = int(m_active.indexOf(sender_row));
        if (multi && multi->isStarted() && index >= 0 && downloadsView->rowHeight(index) < kRowHeight) {
            downloadsView->setRowHeight(index, kRowHeight);
            downloadsView->viewport()->update();
        }
    } else if (kind.contains(QLatin1String("encode"))) {
        auto *encode = qobject_cast<DownloadEncodeItem_Presentation *>(sender_row);
        if (sender_row->downloadedSuccessfully()) {
            KWDownload_log::set_downloading(file, false);
            logi(QStringLiteral("encode type :: item downloaded Successfully"));
            auto *row = new DownloadEncodeItem_Presentation(this, file);
            // An ended row: it can be cleared from the list like any other,
            // and says the outcome the job ended on.
            row->setFinished();
            row->downloadInfoLabel->setText(sender_row->downloadInfoLabel->text());
            remove_sender();
            append(m_success, m_successModel, finished_downloadsView, row);
            logi("encode type :: STOPPED FILE        " + file);
            // The kind is a plain string, so the cast can still give null and is checked before
            // each use. On success the worker is retired with the old row; on failure it is passed
            // on instead.
            if (encode)
                encode->retire_worker();
            logi(QStringLiteral("encode type :: START NEW DOWNLOAD  "));
            start_next(QStringLiteral(" encode type :: "));
            downloadsView->viewport()->update();
            finished_downloadsView->viewport()->update();
        } else if (sender_row->isInError()) {
            KWDownload_log::set_downloading(file, false);
            logi(QStringLiteral("encode type :: item in error"));
            const QString text = sender_row->downloadInfoLabel->text();
            auto *row = new DownloadEncodeItem_Presentation(this, file);
            connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
            connect(row, &DownloadEncodeItem_Presentation::tryAgainFromError, this,
                    &Download_presentation::updateFromError);
            row->setType(QStringLiteral("encode"));
            row->set_in_error(true);
            // The worker moves from the ended row to the failed one, and updateFromError() moves
            // it again to the fresh row, so a retry keeps the same worker. It must be taken while
            // the old row still exists.
            if (encode)
                row->set_worker(encode->take_worker());
            remove_sender();
            logi("encode type :: " + text);
            row->downloadInfoLabel->setText(text);
            append(m_failed, m_errorModel, failure_downloadsView, row);
            downloadsView->viewport()->update();
            failure_downloadsView->viewport()->update();
        }
    } else {
        if (sender_row->downloadedSuccessfully()) {
            KWDownload_log::set_downloading(file, false);
            logi(QStringLiteral("item downloaded Successfully"));
            auto *row = new DownloadItem_Presentation(this, file);
            row->downloadInfoLabel->setText(sender_row->downloadInfoLabel->text());
            // What the row's width may not show (a player export's late start).
            row->downloadInfoLabel->setToolTip(sender_row->downloadInfoLabel->toolTip());
            remove_sender();
            append(m_success, m_successModel, finished_downloadsView, row);
            log("[INFO] Download Presentation ::STOPPED FILE        " + file);
            log("[INFO] Download Presentation ::START NEW DOWNLOAD  ");
            start_next(QString());
            downloadsView->viewport()->update();
            finished_downloadsView->viewport()->update();
        } else if (sender_row->isInError()) {
            KWDownload_log::set_downloading(file, false);
            logi(QStringLiteral("item in error"));
            const QString text = sender_row->downloadInfoLabel->text();
            auto *row = new DownloadItem_Presentation(this, file);
            remove_sender();
            logi("downloadInfoLabel txt " + text);
            row->downloadInfoLabel->setText(text);
            append(m_failed, m_errorModel, failure_downloadsView, row);
            downloadsView->viewport()->update();
            failure_downloadsView->viewport()->update();
        }
    }

    // With none or one running, one more is started, so this step aims at two downloads side by
    // side. With three rows added in turn, the first two start as they come and the third waits
    // while both run. Each call starts one row at most; later signals bring the next.
    if (running_count() <= 1) {
        for (int i = 0; i < m_active.size(); ++i) {
            Presentation_Interface *row = m_active.at(i);
            if (row && !row->isFinished() && !row->isStarted()) {
                logi("global start new download " + QString::number(i));
                // Kept for the duration that the multi branch logs: a difference of 2500000000 ns
                // is written as 2.5 s.
                m_lastStart = now_ns();
                row->start_downloading_item();
                break;
            }
        }
    }
    refresh_counters();
}

// Rewrites the three counts from the lists themselves, so that they cannot drift from what is
// shown. update() calls it last, after any row has changed list.
void Download_presentation::refresh_counters()
{
    label_current_download->setText(tr("En cours (%1)").arg(m_active.size()));
    tabWidget->setTabText(0, tr("Réussis (%1)").arg(m_success.size()));
    tabWidget->setTabText(1, tr("Échoués (%1)").arg(m_failed.size()));
    QTabBar *bar = tabWidget->tabBar();
    // An invalid QColor gives the tab its default text colour back once the failures are gone.
    bar->setTabTextColor(1, m_failed.isEmpty() ? QColor() : QColor(Qt::red));
    const QString sheet = m_failed.isEmpty() ? QString() : QLatin1String(kFailuresTabSheet);
    // Setting a style sheet makes Qt restyle the bar even when the text is the same, so it is set
    // only when the state changes between none and some failures.
    if (bar->styleSheet() != sheet)
        bar->setStyleSheet(sheet);
}

// Handles the retry of a failed row: builds a fresh row from its files or its name, takes the
// failed one off its list and adds the fresh one as a new active download. The kind comes from the
// signal and selects which row type to build; a kind that is neither multi nor encode is logged
// and the failed row stays where it is.
void Download_presentation::updateFromError(const QString &kind)
{
    logi(QStringLiteral("updateFromError"));
    if (m_failed.isEmpty()) {
        logi(QStringLiteral("no download error to update"));
        return;
    }
    auto *sender_row = qobject_cast<Presentation_Interface *>(sender());
    const int index = sender_row ? int(m_failed.indexOf(sender_row)) : -1;
    logi("updateFromError :: row " + QString::number(index));
    logi("updateFromError :: error type " + kind);
    Presentation_Interface *row = nullptr;
    if (kind.contains(QLatin1String("multi"))) {
        auto *multi = qobject_cast<DownloadMultiItems_Presentation *>(sender_row);
        if (!multi)
            return;
        // The file lists and folder are copied into the fresh row before the failed one is
        // removed, and the status is reset so that update() sees a row still waiting.
        auto *fresh = new DownloadMultiItems_Presentation(multi->pending_files(), multi->done_files(),
                                                          multi->archive_path());
        fresh->setType(QStringLiteral("multi"));
        fresh->reset_status();
        row = fresh;
    } else if (kind.contains(QLatin1String("encode"))) {
        auto *encode = qobject_cast<DownloadEncodeItem_Presentation *>(sender_row);
        if (!encode)
            return;
        auto *fresh = new DownloadEncodeItem_Presentation(this, encode->fileName());
        fresh->setType(QStringLiteral("encode"));
        fresh->reset_status();
        fresh->set_worker(encode->take_worker());
        row = fresh;
    } else {
        log("[ERROR] Download Presentation :: update From Error :: unknown type");
        return;
    }
    // The failed row is the sender of this signal, so it is taken off the list here but deleted
    // only later. An index of -1 means that it was no longer listed, and the fresh row is added
    // all the same.
    if (index >= 0)
        m_errorModel->removeRows(index, 1);
    failure_downloadsView->viewport()->update();
    // Adding the row emits statusChanged, which runs update(): this is what may start the retry at
    // once and brings the counts up to date.
    add_item(row);
}

namespace {
// Escape held on the page that asked (a quit) reaches the question as its
// repeats: each would answer it with its escape button ("Non"), unread.
// Only a new press of the key, after a real release, answers it: some
// repeats come unflagged (EscapeHold).
class HeldEscapeFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true consumes the key press before the box sees it. Other keys, and an Escape that
    // is_new_press() accepts, go on as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape && !EscapeHold::is_new_press(key))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

// Builds the question without showing it; the caller runs it and reads which button was clicked.
// The box belongs to the given parent, or to the caller when that is null. The key filter is a
// child of the box and goes with it.
QMessageBox *Download_presentation::cancel_active_question(QWidget *parent)
{
    auto *box =
        new QMessageBox(QMessageBox::Question, QString(), tr("Téléchargements actifs"), QMessageBox::NoButton, parent);
    box->installEventFilter(new HeldEscapeFilter(box));
    box->setInformativeText(tr("Souhaitez-vous annuler les téléchargements actifs ?"));
    // As the only button with NoRole, and with none of RejectRole, this is the one Qt takes for
    // Escape, so that closing the question cancels nothing.
    box->addButton(tr("Non"), QMessageBox::NoRole);
    box->addButton(tr("Oui"), QMessageBox::YesRole);
    return box;
}

// Stops each row that can be stopped, then lets the window close without asking;
// cancel_active_question() is for the caller to use beforehand.
void Download_presentation::closeEvent(QCloseEvent *event)
{
    log("[INFO] Download Presentation ::closeEvent");
    // A copy is walked because stop() may emit statusChanged, and update() would then remove rows
    // from m_active during the loop. The copied pointers stay valid, since removed rows are
    // deleted only later.
    const QList<Presentation_Interface *> rows = m_active;
    for (Presentation_Interface *row : rows)
        if (row && row->stopButton->isEnabled())
            row->stop();
    event->accept();
}

// Places the panel in the given rectangle and lets it grow both ways if a layout later manages it.
// A null panel is accepted and ignored, so a caller need not check that one exists.
void fit_download_panel(QWidget *panel, const QRect &geometry)
{
    if (!panel)
        return;
    panel->setGeometry(geometry);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
