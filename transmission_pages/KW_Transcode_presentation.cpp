#include "transmission_pages/KW_Transcode_presentation.h"

#include "app/Log.h"
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "transmission_pages/KW_drop_enable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kListTitle = QStringLiteral("Liste des fichiers");

// Shows the wait cursor while a folder is scanned and its rows are built.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

bool is_day_name(const QString &name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

QFileInfoList entries_below(const QString &folder, const QStringList &filters)
{
    QFileInfoList found;
    QDirIterator it(folder, filters, QDir::NoFilter, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() != QLatin1String(".") && it.fileName() != QLatin1String(".."))
            found << it.fileInfo();
    }
    return found;
}

} // namespace

KW_Transcode_presentation::KW_Transcode_presentation(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Transmission des données"));
    setObjectName(QStringLiteral("KW_Transcode_presentation"));
    build_send_list();
}

void KW_Transcode_presentation::build_send_list()
{
    auto *page_layout = new QHBoxLayout(this);
    auto *column = new QWidget;
    auto *column_layout = new QVBoxLayout(column);
    lbl_title_informations = new QLabel(kListTitle);
    column_layout->addWidget(lbl_title_informations);

    send_files_list_widget = new KW_drop_enable;
    send_files_list_widget->setToolTip(tr("Glisser & Déposer ici les fichiers à transmettre"));
    auto *drop_layout = new QVBoxLayout(send_files_list_widget);
    drop_layout->setContentsMargins(0, 0, 0, 0);
    ui_scrollArea_send_filelist = new QScrollArea;
    ui_scrollArea_send_filelist->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_scrollArea_send_filelist->setWidgetResizable(true);
    ui_scrollArea_send_filelist->setContentsMargins(0, 0, 0, 0);
    auto *contents = new QWidget;
    contents->setFixedWidth(369);
    contents->setContentsMargins(0, 0, 0, 0);
    layout_send_filelist = new QVBoxLayout(contents);
    layout_send_filelist->setSpacing(0);
    layout_send_filelist->setContentsMargins(0, 0, 0, 0);
    send_list_spacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout_send_filelist->addItem(send_list_spacer);
    ui_scrollArea_send_filelist->setWidget(contents);
    drop_layout->addWidget(ui_scrollArea_send_filelist);
    column_layout->addWidget(send_files_list_widget, 1);

    auto *note = new QLabel(tr("Note : Glisser / déposer les fichiers à transmettre dans la liste"));
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);
    column_layout->addWidget(note);
    ui_clear_list_button = new QPushButton(tr("Vider la liste"));
    column_layout->addWidget(ui_clear_list_button);
    page_layout->addWidget(column);

    connect(send_files_list_widget, &KW_drop_enable::drop_event, this, &KW_Transcode_presentation::get_drop_event);
    connect(ui_clear_list_button, &QPushButton::clicked, this, &KW_Transcode_presentation::clear_kwfile_presentation);
}

void KW_Transcode_presentation::close_page()
{
    log("[INFO] RODavidadiz display ::close");
    close();
}

void KW_Transcode_presentation::get_drop_event(const QString &text)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: get drop event value ") + text);
    const qsizetype at = text.indexOf(QLatin1String("file://"));
    if (at >= 0) {
        QString line = text.mid(at);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The drop zone hands URL drops over decoded; lines of text from a
        // file manager come percent-encoded and are read as URLs.
        QString path = line.mid(7);
        if (!QFileInfo::exists(path)) {
            const QUrl url = QUrl::fromEncoded(line.toUtf8(), QUrl::TolerantMode);
            path = url.isLocalFile() ? url.toLocalFile() : QString();
        }
        if (path.isEmpty())
            log(QStringLiteral("[ERROR] RODavidadiz display :: get drop event :: not a local file ") + text);
        else
            insert_into_transmit_list(path);
    }
    update_list_title();
}

void KW_Transcode_presentation::insert_into_transmit_list(const QString &path)
{
    const QFileInfo info(path);
    log(QStringLiteral("[INFO] RODavidadiz display :: insert_into_transmit_list ") + path + QStringLiteral(" ")
        + info.absoluteFilePath() + QStringLiteral(" file ") + QString::number(info.isFile()) + QStringLiteral(" dir ")
        + QString::number(info.isDir()));
    if (info.isDir())
        insert_folder(info);
    else
        add_file_row(info);
}

void KW_Transcode_presentation::add_send_row(KWFile_presentation_widget *row)
{
    const int width = ui_scrollArea_send_filelist->width();
    row->setMaximumWidth(width);
    layout_send_filelist->removeItem(send_list_spacer);
    layout_send_filelist->addWidget(row);
    layout_send_filelist->setAlignment(row, Qt::AlignTop);
    layout_send_filelist->addItem(send_list_spacer);
    connect(row, &KWFile_presentation_widget::delete_kwfile_presentation, this,
            &KW_Transcode_presentation::delete_kwfile_presentation);
    send_widgets_list.append(row);
}

void KW_Transcode_presentation::add_file_row(const QFileInfo &file)
{
    if (send_fileinfos_list.contains(file))
        return;
    send_fileinfos_list.append(file);
    add_send_row(new KWFile_presentation_widget(file, ui_scrollArea_send_filelist->width()));
}

void KW_Transcode_presentation::insert_folder(const QFileInfo &folder)
{
    QFileInfoList videos, images, own_files, day_folders;
    {
        WaitCursor wait;
        const QString root = folder.absoluteFilePath();
        videos = entries_below(root, video_filters);
        images = entries_below(root, image_filters);
        const QFileInfoList subfolders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &sub : subfolders)
            if (is_day_name(sub.fileName()))
                day_folders << sub;
        if (is_day_name(folder.fileName()))
            day_folders << folder;
        for (const QFileInfo &day : day_folders) {
            const QFileInfoList hours =
                QDir(day.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QFileInfo &hour : hours) {
                if (!QTime::fromString(hour.fileName(), QStringLiteral("HHmmss")).isValid())
                    continue;
                const QStringList names =
                    QDir(hour.absoluteFilePath()).entryList(kwvideo_filters, QDir::NoFilter, QDir::Unsorted);
                for (const QString &name : names)
                    own_files << QFileInfo(hour.absoluteFilePath() + QLatin1Char('/') + name);
            }
        }
    }
    if (videos.isEmpty() && images.isEmpty() && own_files.isEmpty() && day_folders.isEmpty())
        return;

    KWFile_dialog dialog(videos, images, own_files, day_folders);
    if (dialog.exec() != QDialog::Accepted)
        return;
    WaitCursor wait;
    const auto ticked = [](QCheckBox *box) { return box && box->isChecked(); };
    if (dialog.get_videos_checkbox() || dialog.get_images_checkbox() || dialog.get_kwfiles_checkbox()) {
        QFileInfoList candidates;
        if (ticked(dialog.get_videos_checkbox()))
            candidates << videos;
        if (ticked(dialog.get_images_checkbox()))
            candidates << images;
        if (ticked(dialog.get_kwfiles_checkbox()))
            candidates << own_files;
        for (const QFileInfo &file : candidates)
            add_file_row(file);
        return;
    }
    const int width = ui_scrollArea_send_filelist->width();
    for (KWDialog_date *row : dialog.get_dialog_dates()) {
        if (!row->m_checkbox->isChecked())
            continue;
        // Each day takes its own date, so two ticked days never share one.
        const QString date = QDate::fromString(row->m_checkbox->text(), QStringLiteral("yyyy-MM-dd"))
                                 .toString(QStringLiteral("yyyyMMdd"));
        const QString first = date + row->m_start_time->time().toString(QStringLiteral("HHmmss"));
        const QString last = date + row->m_end_time->time().toString(QStringLiteral("HHmmss"));
        for (const QFileInfo &day : day_folders)
            if (day.fileName() == row->m_checkbox->text())
                add_send_row(new KWFile_presentation_widget(day, row->m_camera_combobox->currentText(), first, last,
                                                            width));
    }
}

void KW_Transcode_presentation::delete_kwfile_presentation(const QString &path)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: delete_kwfile_presentation ") + path);
    for (int i = send_widgets_list.size() - 1; i >= 0; --i) {
        KWFile_presentation_widget *row = send_widgets_list.at(i);
        if (row->windowFilePath() != path)
            continue;
        layout_send_filelist->removeWidget(row);
        send_widgets_list.removeAt(i);
        row->hide();
        row->deleteLater();
        const qsizetype listed = send_fileinfos_list.indexOf(QFileInfo(path));
        if (listed >= 0)
            send_fileinfos_list.removeAt(listed);
    }
    update_list_title();
}

void KW_Transcode_presentation::clear_kwfile_presentation()
{
    const QList<KWFile_presentation_widget *> rows = send_widgets_list;
    for (KWFile_presentation_widget *row : rows)
        delete_kwfile_presentation(row->get_fileinfo().absoluteFilePath());
}

void KW_Transcode_presentation::update_list_title()
{
    if (send_fileinfos_list.isEmpty())
        lbl_title_informations->setText(kListTitle);
    else
        lbl_title_informations->setText(kListTitle + QStringLiteral(" ( ") + QString::number(send_fileinfos_list.size())
                                         + QStringLiteral(" sélectionnés )"));
}

void set_geometry_expanding(QWidget *widget, const QRect &geometry)
{
    if (!widget)
        return;
    widget->setGeometry(geometry);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
