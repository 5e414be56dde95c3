/*
 * Shows the form that exports a stretch of one camera's recordings, and starts the export it
 * describes. Changes of camera, format or start time rebuild the file name, and changes of either
 * time check the range again. The button runs doExport, which prepares a fresh error_presenter and
 * calls launch_export; that settles the camera, picks the files covering the range and sets up a
 * RawExport or an ff_export. A raw copy reports back into failure and notice, an encoded export
 * through a download row. Picking files relies on names RecordingName can parse and on a list in
 * time order.
 */
#include "export/PopupExport.h"

#include "app/BrowserApplication.h"
#include "app/FusionStyle.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "downloads/DownloadManager.h"
#include "downloads/export_error.h"
#include "export/EncodeItem_Presentation.h"
#include "export/RawExport.h"
#include "export/ff_export.h"
#include "recordings/KWFile.h"
#include "recordings/MinuteBefore.h"
#include "recordings/RecordingName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

void logi(const QString &details)
{
    log("[INFO] KWPlayer Popup Export :: " + details);
}

// Set on the dialog and inherited by its children; the folder button and range_note add sheets of
// their own on top.
const char *const kSheet =
    "QWidget { font-family: \"Segoe UI\", \"Helvetica Neue\", sans-serif; font-size: 11pt; background: #f7f7f7; }\n"
    "QLabel { color: #333; }\n"
    "QLineEdit, QComboBox, QTimeEdit { color: black; border: 1px solid #ccc; border-radius: 4px; padding: 4px 6px; "
    "background: #fff; }\n"
    "QLineEdit:focus, QComboBox:focus, QTimeEdit:focus { border: 1px solid #5e9ed6; }\n"
    "QTimeEdit::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 20px; padding: 2px; "
    "image: url(:/qml/Kwplayer/resources/icons/arrow_up.svg); }\n"
    "QTimeEdit::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 20px; "
    "padding: 2px; image: url(:/qml/Kwplayer/resources/icons/arrow_down.svg); }\n"
    "QTimeEdit::up-arrow, QTimeEdit::down-arrow { width: 12px; height: 12px; }\n"
    "QCheckBox { spacing: 6px; }\n"
    "QCheckBox::indicator { width: 18px; height: 18px; }\n"
    "QCheckBox::indicator:unchecked { image: url(:/qml/Kwplayer/resources/icons/checkbox_unchecked.svg); }\n"
    "QCheckBox::indicator:checked { image: url(:/qml/Kwplayer/resources/icons/checkbox_checked.svg); }\n"
    "QPushButton { background: #5e9ed6; color: white; border: none; padding: 6px 14px; border-radius: 4px; }\n"
    "QPushButton:hover { background: #4b8cc7; }\n"
    "QPushButton:pressed { background: #417bb2; }\n"
    "QToolButton { border: none; background: transparent; }\n"
    "QComboBox QAbstractItemView { color: black; background: #ffffff; selection-color: white; "
    "selection-background-color: #5e9ed6; }";

// Takes the whole text or nothing: "093005" gives 93005, but "12ab" gives 0, not 12. Empty or
// overflowing text gives 0 too, so a caller cannot tell it from a real 0.
int leading_int(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Camera id of a recording file: its name up to the first "_".
int camera_of(const QFileInfo &file)
{
    return leading_int(RecordingName::parse(file.fileName()).camera);
}

// Start of a recording file as HHmmss read as a number (09:30:05 is 93005).
int start_of(const QFileInfo &file)
{
    // A name that does not parse gives 0, the same as a recording that starts at midnight.
    const RecordingName name = RecordingName::parse(file.fileName());
    return name.valid ? name.time.hour() * 10000 + name.time.minute() * 100 + name.time.second() : 0;
}

// The end box shows seconds: its last, 23:59:59, is the end of the day
// (23:59:59.999), so that the day's last second can be exported. A range
// over midnight has its end before its start.
QTime range_end(const QTime &shown)
{
    return shown.isValid() && shown.hour() == 23 && shown.minute() == 59 && shown.second() == 59
        ? QTime(23, 59, 59, 999)
        : shown;
}

// At least one millisecond must lie between the two. 10:00:00 to 10:00:00 is refused, but 23:59:59
// to 23:59:59 passes, since its end counts as 23:59:59.999.
bool in_order(const QTime &start, const QTime &end)
{
    return start.isValid() && end.isValid() && start.msecsTo(range_end(end)) >= 1;
}

// The range's end as the exports compare it with their pictures' "HHmmss":
// the end of the day is 24:00:00, after every time of the day.
QString range_end_text(const QTime &shown)
{
    // The 999 ms that range_end adds mark the end of the day. Plain formatting would give "235959"
    // and leave out the pictures of the last second.
    return range_end(shown).msec() == 999 ? QStringLiteral("240000") : shown.toString(QStringLiteral("HHmmss"));
}

} // namespace

// The dialog has no parent that would delete it. For an encoded export, the connections made in
// launch_export do so when the exporter ends.
PopupExport::PopupExport(QList<QFileInfo> files_, int camera_id_, QString stream_id_, QString, QString folder_,
                         const QString &timestamp_text)
    : QDialog(nullptr), files(std::move(files_)), camera_id(camera_id_), stream_id(std::move(stream_id_)),
      folder(std::move(folder_))
{
    logi("Popup Export :: " + timestamp_text);
    // Two spellings are tried, with ":" and then "." before the milliseconds. When neither fits,
    // the present time is used, so the form always has a date and a time to show.
    timestamp = QDateTime::fromString(timestamp_text, QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
    if (!timestamp.isValid()) {
        logi(QStringLiteral("Timestamp not valid. Try another format"));
        timestamp = QDateTime::fromString(timestamp_text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    if (timestamp.isValid()) {
        logi("export timestamp :: " + timestamp_text);
    } else {
        logi(QStringLiteral("Timestamp not valid."));
        timestamp = QDateTime::currentDateTime();
    }
    // Read before build_form, which needs the last folder for its first file name.
    QSettings settings(settings_organization, settings_application);
    last_dir = settings.value(QStringLiteral("export/lastDir")).toString();
    build_form();
}

PopupExport::~PopupExport()
{
    if (error_presenter)
        error_presenter->deleteLater();
}

// A failure text stands alone and hides any notice; otherwise the notice follows the success
// sentence on a second line. The connections in launch_export's raw branch fill both.
QString PopupExport::export_ending_text() const
{
    if (!failure.isEmpty())
        return failure;
    const QString done = tr("Votre exportation est terminée.");
    return notice.isEmpty() ? done : done + QLatin1Char('\n') + notice;
}

// Without a popup the plain success text is shown. A failure gives the warning icon and the title
// "Erreur"; a notice alone gives the warning icon but keeps "Information". The box is not modal
// and deletes itself when closed, so this call returns at once.
void PopupExport::tell_ending(const PopupExport *popup, QWidget *parent)
{
    const QString failure = popup ? popup->export_failure() : QString();
    const QString text = popup ? popup->export_ending_text() : QStringLiteral("Votre exportation est terminée.");
    const bool plain = !popup || (failure.isEmpty() && popup->export_notice().isEmpty());
    auto *box = new QMessageBox(plain ? QMessageBox::Information : QMessageBox::Warning,
                                failure.isEmpty() ? QStringLiteral("Information") : QStringLiteral("Erreur"), text,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// The copy deletes itself once its thread has finished, so a caller should ask again each time and
// not keep the pointer.
RawExport *PopupExport::raw_copy() const
{
    return raw_exporter.data();
}

void PopupExport::closeall()
{
    logi(QStringLiteral("closeall"));
}

// Creates the widgets, then connects them, then runs the first update by hand. That order matters:
// the update slots read several widgets, so a signal coming halfway through would find some of
// them not yet created.
void PopupExport::build_form()
{
    logi(QStringLiteral("Set Layout"));
    logi("Selected camera " + QString::number(camera_id));
    // When there is no Fusion style to be had, the dialog keeps the application's style.
    if (QStyle *fusion = fusion_style())
        setStyle(fusion);
    setStyleSheet(QLatin1String(kSheet));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(24, 8, 24, 16);
    auto *title = new QLabel(tr("Exportation d'une séquence vidéo"), this);
    title->setMinimumHeight(24);
    QFont title_font = title->font();
    title_font.setPointSize(14);
    title_font.setWeight(QFont::Bold);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *form_widget = new QWidget(this);
    auto *form = new QFormLayout(form_widget);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    const auto grow = [](QWidget *w) { w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); };

    camera_combo = new QComboBox(form_widget);
    grow(camera_combo);
    if (!files.isEmpty()) {
        // Must come before camera_id_of: this call fills camera_names, which camera_id_of
        // searches.
        const QStringList names = get_camera_names(files);
        for (const QString &name : names)
            camera_combo->addItem(name, camera_id_of(name));
        // Selects the camera the dialog was opened for. When it is not in the list, the combo
        // stays on its first entry.
        for (int i = 0; i < camera_combo->count(); ++i) {
            if (camera_combo->itemData(i, Qt::UserRole).toInt() == camera_id) {
                camera_combo->setCurrentIndex(i);
                break;
            }
        }
    }
    form->addRow(tr("Caméra"), camera_combo);

    date_label = new QLabel(timestamp.date().toString(QStringLiteral("yyyy-MM-dd")), form_widget);
    form->addRow(tr("Date"), date_label);
    start_edit = new QTimeEdit(timestamp.time(), form_widget);
    start_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grow(start_edit);
    form->addRow(tr("Début"), start_edit);
    // addSecs wraps at midnight: a start of 23:59:30 proposes 00:00:30 as the end. That range is
    // out of order, so the button starts disabled with the reason shown.
    end_edit = new QTimeEdit(timestamp.time().addSecs(60), form_widget);
    end_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grow(end_edit);
    form->addRow(tr("Fin"), end_edit);

    auto *file_row = new QHBoxLayout;
    filename_edit = new QLineEdit(form_widget);
    grow(filename_edit);
    auto *folder_button = new QToolButton(form_widget);
    folder_button->setIcon(QIcon(QStringLiteral(":/qml/Kwplayer/resources/icons/folder.svg")));
    folder_button->setIconSize(QSize(20, 20));
    folder_button->setStyleSheet(QStringLiteral("background-color: transparent; border: none;"));
    folder_button->setToolTip(tr("Choisir un répertoire"));
    folder_button->setAutoRaise(true);
    folder_button->setCursor(Qt::PointingHandCursor);
    folder_button->setObjectName(QStringLiteral("folder_button"));
    connect(folder_button, &QToolButton::clicked, this, &PopupExport::change_export_path);
    file_row->addWidget(filename_edit);
    file_row->addWidget(folder_button);
    form->addRow(tr("Nom du fichier"), file_row);

    format_combo = new QComboBox(form_widget);
    grow(format_combo);
    // get_export_format finds the format by searching these labels for a display name of the
    // format table. A label that contains none of them selects the table's first row.
    format_combo->addItems({tr("H.264 (.mp4)"), tr("H.265 (.mp4)"), tr("MJPEG (.avi)"), tr("VP9 (.webm)"),
                            tr("RAW (ostrel format)")});
    form->addRow(tr("Format vidéo"), format_combo);

    burn_in_check = new QCheckBox(tr("Incruster date et heure"), form_widget);
    burn_in_check->setChecked(true);
    form->addRow(QString(), burn_in_check);
    burn_in_size_combo = new QComboBox(form_widget);
    grow(burn_in_size_combo);
    // launch_export recognises the size by the words in these labels, so a changed label has to be
    // changed there too.
    burn_in_size_combo->addItems({tr("Petit"), tr("Moyen"), tr("Grand"), tr("XL")});
    burn_in_size_combo->setCurrentIndex(1);
    form->addRow(tr("Taille de l'incrustation"), burn_in_size_combo);

    auto *button_row = new QHBoxLayout;
    button_row->addStretch();
    export_button = new QPushButton(tr("Exporter"), form_widget);
    export_button->setFixedWidth(120);
    connect(export_button, &QPushButton::clicked, this, &PopupExport::doExport);
    button_row->addWidget(export_button);
    form->addRow(QString(), button_row);
    range_note = new QLabel(form_widget);
    range_note->setObjectName(QStringLiteral("range_note"));
    range_note->setWordWrap(true);
    range_note->setStyleSheet(QStringLiteral("color: #b03030;"));
    range_note->hide();
    form->addRow(QString(), range_note);
    layout->addWidget(form_widget);

    // The start time drives two slots, because it is part of the file name and of the range. The
    // end time is not in the name and drives only the range check.
    connect(start_edit, &QTimeEdit::timeChanged, this, &PopupExport::startTimeChanged);
    connect(camera_combo, &QComboBox::currentTextChanged, this, &PopupExport::updateExportFilename);
    connect(format_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &PopupExport::updateExportFilename);
    connect(start_edit, &QTimeEdit::timeChanged, this, &PopupExport::update_export_button);
    connect(end_edit, &QTimeEdit::timeChanged, this, &PopupExport::update_export_button);
    update_export_button();
    updateExportFilename();
    // Measures the file name's text, so it has to follow updateExportFilename.
    adjustPopupWidthToFilename();
    adjustSize();
}

// Enables the button for an ordered range and otherwise writes the reason below it and in its
// tooltip. launch_export makes the same check again before it starts anything.
void PopupExport::update_export_button()
{
    const bool ordered = in_order(start_edit->time(), end_edit->time());
    export_button->setEnabled(ordered);
    // A disabled button says why: the day shown holds one day's recordings.
    QString why;
    // Equal times get a message of their own. Any other refused pair has its end before its start,
    // such as 23:50:00 to 00:10:00, and gets the advice to export in two parts.
    if (!ordered && start_edit->time().isValid() && end_edit->time().isValid())
        why = start_edit->time() == end_edit->time()
            ? tr("La fin doit suivre le début.")
            : tr("La fin précède le début : une séquence qui passe minuit s'exporte en deux fois, jusqu'à 23:59:59 "
                 "puis à partir de 00:00:00 du lendemain, chaque jour depuis ses propres enregistrements.");
    range_note->setText(why);
    range_note->setVisible(!why.isEmpty());
    export_button->setToolTip(why);
}

// Reloads camera_names from the folder, then lists each camera once, in the order its first file
// appears. A camera without a known name becomes "CAMERA 12", a form that camera_id_of and
// settle_camera can read back. Files without a camera part are left out.
QStringList PopupExport::get_camera_names(const QList<QFileInfo> &list)
{
    camera_names = KWFile::hash_cameras_list(folder);
    QStringList names;
    for (const QFileInfo &file : list) {
        const QString part = RecordingName::parse(file.fileName()).camera;
        if (part.isEmpty())
            continue;
        const QString known = camera_names.value(part.toInt());
        const QString name = known.isEmpty() ? QStringLiteral("CAMERA ") + part : known;
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// Looks the name up backwards, from value to key, with -1 as the mark for not found. "CAMERA 12"
// is read by skipping the 7 characters of "CAMERA ", which gives 12.
int PopupExport::camera_id_of(const QString &text) const
{
    const int key = camera_names.key(text, -1);
    if (key != -1)
        return key;
    if (text.startsWith(QLatin1String("CAMERA ")))
        return leading_int(text.mid(7));
    return -1;
}

// The first row whose display name occurs in the text wins, whatever its case. Row order therefore
// matters if one display name is contained in another. The table must not be empty, since its
// first row is the fallback.
ExportFormat PopupExport::get_export_format(const QString &text) const
{
    for (const ExportFormat &row : export_format_table())
        if (text.contains(row.display_name, Qt::CaseInsensitive))
            return row;
    return export_format_table().first();
}

// Prefers the last folder chosen, then the first documents folder, then the home folder. The last
// folder may be gone by now; launch_export creates the output's folder before exporting.
QString PopupExport::default_folder() const
{
    if (!last_dir.isEmpty())
        return last_dir;
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents.first();
}

// "CAMERA 12" with a start of 09:30:05 gives "CAMERA12_", the date, then "_093005_", the format's
// short name and its extension. The values go in through one arg call, which replaces all places
// in a single pass, so a "%1" inside a folder or camera name stays as it is.
QString PopupExport::build_export_filename(const QString &folder_) const
{
    const ExportFormat format = get_export_format(format_combo->currentText());
    QString camera = camera_combo->currentText();
    camera.remove(QLatin1Char(' '));
    return QStringLiteral("%1/%2_%3_%4_%5%6")
        .arg(folder_, camera, date_label->text(), start_edit->time().toString(QStringLiteral("HHmmss")),
             format.short_name, format.extension);
}

// Makes the name end in the chosen format's suffix and extension. "gate_H264.mp4" loses its
// extension and then "_H264", and "gate" gets the new pair. A second run changes nothing as long
// as the short name is in the list below, so launch_export can apply it again. A new format
// therefore needs its suffix in that list.
QString PopupExport::apply_format_to_filename(const QString &path) const
{
    const ExportFormat format = get_export_format(format_combo->currentText());
    const QFileInfo info(path);
    const QString dir = info.path().isEmpty() ? QStringLiteral(".") : QFileInfo(info.path()).absoluteFilePath();
    // Cuts off the last extension only, so "cam.1.mp4" keeps "cam.1".
    QString base = info.completeBaseName();
    for (const char *suffix : {"H264", "H265", "MJPEG", "VP9", "AV1", "RAW"}) {
        const QString ending = QLatin1Char('_') + QLatin1String(suffix);
        if (base.endsWith(ending, Qt::CaseInsensitive)) {
            base.chop(ending.size());
            break;
        }
    }
    return dir + QLatin1Char('/') + base + QLatin1Char('_') + format.short_name + format.extension;
}

// Builds the whole name anew from the form, replacing one typed or chosen earlier. A folder chosen
// in the dialog survives, because default_folder returns it through last_dir.
void PopupExport::updateExportFilename()
{
    filename_edit->setText(build_export_filename(default_folder()));
}

void PopupExport::startTimeChanged(QTime)
{
    updateExportFilename();
}

void PopupExport::adjustPopupWidthToFilename()
{
    const int text = QFontMetrics(filename_edit->font()).horizontalAdvance(filename_edit->text());
    // The 240 leaves room for what stands beside the text: a text of 500 pixels gives 740, while
    // one of 100 gives 340 and is raised to 420. The same value becomes the minimum width, so the
    // dialog cannot be made narrower than its name.
    const int width = qBound(420, text + 240, 2280);
    setMinimumWidth(width);
    resize(width, height());
}

// A cancelled dialog changes nothing. An answer goes through apply_format_to_filename and may come
// out different: "a.mp4" gets a format suffix, and the user was never asked about a file of that
// name. confirmed_path then stays empty, and launch_export does not allow an existing file to be
// replaced.
void PopupExport::change_export_path()
{
    const QString answer =
        QFileDialog::getSaveFileName(this, tr("Choix du chemin d'export"), build_export_filename(default_folder()));
    if (answer.isEmpty())
        return;
    filename_edit->setText(apply_format_to_filename(answer));
    // The dialog asked about a file of its answer's name only.
    confirmed_path = filename_edit->text() == answer ? answer : QString();
    // Taken from the final name and stored in the settings, so that later dialogs open in the same
    // folder too.
    const QString dir = QFileInfo(QFileInfo(filename_edit->text()).path()).absoluteFilePath();
    if (!dir.isEmpty()) {
        last_dir = dir;
        QSettings settings(settings_organization, settings_application);
        settings.setValue(QStringLiteral("export/lastDir"), last_dir);
    }
    adjustPopupWidthToFilename();
}

// Passes the raw copy's progress on to whoever listens to the dialog.
void PopupExport::getvalueChanged(int value)
{
    emit valueChanged(value);
}

// Connected to the copy's endingsignal after the slot that fills notice, so both texts are ready
// when the owner hears of the end.
void PopupExport::getendingsignal()
{
    emit endingsignal();
}

// ---- the request ------------------------------------------------------------------

void PopupExport::doExport()
{
    // One presenter per press, so each refusal shows exactly one box.
    if (error_presenter) {
        // deleteLater takes effect only back in the event loop. Without the disconnect, the old
        // presenter would still hear an error from this press and show a second box.
        disconnect(this, &PopupExport::error, error_presenter, nullptr);
        error_presenter->deleteLater();
    }
    error_presenter = new export_error(this);
    connect(this, &PopupExport::error, error_presenter, &export_error::error_parse);
    if (!launch_export())
        log("[INFO] KWPlayer Popup Export ::Export error ");
}

// An id above 0 stored with the entry is taken directly. Otherwise the shown text is searched
// among the known names and then read as "CAMERA n". -1 means undecided, and launch_export then
// takes the camera of the first file.
int PopupExport::settle_camera() const
{
    const int id = camera_combo->currentData(Qt::UserRole).toInt();
    if (id > 0)
        return id;
    const QString text = camera_combo->currentText();
    if (!camera_names.isEmpty()) {
        // The iterator walks over the names, and its key() is the camera's id.
        const auto found = std::find_if(camera_names.cbegin(), camera_names.cend(),
                                        [&](const QString &name) { return name == text; });
        if (found != camera_names.cend() && found.key() != -1)
            return found.key();
    } else if (id != -1) {
        return id;
    }
    if (text.contains(QLatin1String("CAMERA")))
        return leading_int(QString(text).remove(QStringLiteral("CAMERA ")));
    return -1;
}

// Returns the text before the first ":" of the last line that has one. Lines without a colon, or
// beginning with it, are passed over, so an empty or cut last line does not matter. The whole file
// is read to get there. The result is empty when the file cannot be opened or has no such line.
QString PopupExport::read_last_seek_timestamp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log("Decoder :: Error Opening Seek File " + path);
        return QString();
    }
    QTextStream in(&file);
    QString last;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            last = line.left(colon).trimmed();
    }
    return last;
}

// Gives the base name of the recording that covers a time; camera_files must be in time order. A
// file counts as lasting until the next one starts: with starts 090000, 090100 and 090200, the
// time 090130 finds the second file, and a time in a gap finds the file before it. The last file
// has no successor, so its end is read from its index. For the end of a range (begin false) the
// last file is taken anyway, since the range may run past the last picture, as "240000" does.
QString PopupExport::find_file_for_time(const QString &hhmmss, bool begin) const
{
    const int t = leading_int(hhmmss);
    for (int i = 0; i < camera_files.size(); ++i) {
        const int s = start_of(camera_files.at(i));
        if (i + 1 < camera_files.size()) {
            if (s <= t && t < start_of(camera_files.at(i + 1)))
                return camera_files.at(i).completeBaseName();
            continue;
        }
        // The index stands beside the recording under the same name, with ".kwseek" for
        // ".kwvideo".
        const QString seek = QString(camera_files.at(i).filePath()).replace(QStringLiteral(".kwvideo"),
                                                                             QStringLiteral(".kwseek"));
        const QDateTime last =
            QDateTime::fromString(read_last_seek_timestamp(seek), QStringLiteral("yyyyMMddHHmmsszzz"));
        // An index that cannot be read gives 0, and then no start time can fall in the last file.
        // Milliseconds are dropped, so a start in the same second as the last picture is refused
        // too.
        const int e = last.isValid() ? leading_int(last.toString(QStringLiteral("HHmmss"))) : 0;
        if ((s <= t && t < e) || !begin)
            return camera_files.at(i).completeBaseName();
    }
    return QString();
}

// Checks the times, settles the camera, finds the files, then hands them to an exporter. A refusal
// emits one error code and returns false before any exporter exists. True means that an exporter
// was set up and the dialog closed, not that the export has succeeded.
bool PopupExport::launch_export()
{
    logi(QStringLiteral("do export"));
    // Applied once more because the name may have been typed by hand since the last update.
    filename_edit->setText(apply_format_to_filename(filename_edit->text()));
    const QString output = filename_edit->text();
    const QTime start = start_edit->time();
    const QTime end = end_edit->time();
    // Returns false itself, so that a check can log, signal and leave in a single return
    // statement.
    const auto refuse = [this](const char *line, int code) {
        log(QString::fromUtf8(line));
        emit error(code);
        return false;
    };
    if (!start.isValid())
        return refuse("[ERROR] KWPlayer Popup Export :: begin export time INVALID.", -1);
    if (!end.isValid())
        return refuse("[ERROR] KWPlayer Popup Export :: end export time INVALID.", -2);
    if (!in_order(start, end))
        return refuse("[ERROR] KWPlayer Popup Export :: begin time after end time", -13);
    const QString start_text = start.toString(QStringLiteral("HHmmss"));
    const QString end_text = range_end_text(end);

    camera_id = settle_camera();
    camera_files.clear();
    for (const QFileInfo &file : files) {
        const int id = camera_of(file);
        // With no camera settled, the first file decides, and the files after it are filtered by
        // its id.
        if (camera_id == -1)
            camera_id = id;
        if (id == camera_id)
            camera_files.append(file);
    }
    // The start must lie within the recordings, while the end may lie after them; the flag makes
    // that difference.
    const QString begin_name = find_file_for_time(start_text, true);
    if (begin_name.isEmpty())
        return refuse("[INFO] KWPlayer Popup Export ::begin file empty", -1);
    const QString end_name = find_file_for_time(end_text, false);
    if (end_name.isEmpty())
        return refuse("[INFO] KWPlayer Popup Export ::end file empty", -2);

    QList<QFileInfo> range;
    bool inside = false;
    for (const QFileInfo &file : std::as_const(camera_files)) {
        // Both ends belong to the range. The end is tested after the file is added, so a range
        // inside one recording gives exactly that file. For files A, B, C, D with begin B and end
        // C, the result is B and C.
        const QString name = file.completeBaseName();
        if (name == begin_name || inside) {
            range.append(file);
            inside = true;
        }
        if (name == end_name)
            inside = false;
    }
    // Only the minute just before leads up to the range: one before a gap in
    // the recording is no key picture of it. A day's first minute has its
    // own in the day before, which the exports look for in their threads.
    const QFileInfo minute_before = range.isEmpty() ? QFileInfo() : MinuteBefore::in_list(camera_files, range.first());

    log("[INFO] KWPlayer Popup Export ::Create Exporter");
    const ExportFormat format = get_export_format(format_combo->currentText());
    // A folder typed by hand may not exist yet; its missing parents are created with it.
    QDir().mkpath(QFileInfo(QFileInfo(output).path()).absoluteFilePath());
    if (format.encoder_name == QLatin1String("raw")) {
        logi(QStringLiteral("raw exportation"));
        // For a raw copy export_path is the folder, for an encoded export it is the output file
        // itself.
        export_path = QFileInfo(output).path();
        raw_exporter = new RawExport;
        raw_exporter->set_destination(QFileInfo(output));
        raw_exporter->set_files(range);
        raw_exporter->set_start(start_text, stream_id, minute_before);
        // The dialog may have run an export before; its texts must not be told as the result of
        // this one.
        failure.clear();
        notice.clear();
        connect(raw_exporter, &RawExport::valueChanged, this, &PopupExport::getvalueChanged);
        // Queued from the copy's thread, so before its endingsignal.
        connect(raw_exporter, &RawExport::error, this, [this, copy = raw_exporter](int code) {
            // Without a file that failed to copy, the count would say nothing, so the text is
            // replaced by the message for the code.
            const qsizetype missing = copy ? copy->failed_copies().size() : 0;
            failure = tr("Votre exportation a échoué : %n fichier(s) non copié(s).", nullptr, int(missing));
            if (missing == 0)
                failure = tr("Votre exportation a échoué : %1").arg(export_error::error_message(code));
        });
        // Queued too, and connected first: read before the owner is told.
        connect(raw_exporter, &RawExport::endingsignal, this, [this, copy = raw_exporter] {
            const QString until = copy ? copy->unplayable_until() : QString();
            if (!until.isEmpty())
                notice = tr("Ses premières secondes, jusqu'à %1, ne peuvent pas être lues : aucune image clé "
                            "lisible ne les précède dans les enregistrements.")
                             .arg(until);
        });
        connect(raw_exporter, &RawExport::endingsignal, this, &PopupExport::getendingsignal);
        // The copy has no parent, so it is deleted by its own end, once the thread has stopped
        // running.
        connect(raw_exporter, &QThread::finished, raw_exporter, &QObject::deleteLater);
        // Started after the connections are made, so that no early signal is missed.
        raw_exporter->start(QThread::InheritPriority);
        // Its own owner: the quit stops it between files or inside one and
        // waits for it; what it did not copy is told at the next start.
        ReleasedThreads::add(raw_exporter, [copy = raw_exporter] { copy->set_stop(); });
    } else {
        export_path = output;
        // The exporter gets the size as a fixed English word, whatever the label says. A label
        // that matches none of the four is passed on unchanged.
        QString size = burn_in_size_combo->currentText();
        if (size.contains(QLatin1String("Petit")))
            size = QStringLiteral("small");
        else if (size.contains(QLatin1String("Moyen")))
            size = QStringLiteral("normal");
        else if (size.contains(QLatin1String("Grand")))
            size = QStringLiteral("large");
        else if (size.contains(QLatin1String("XL")))
            size = QStringLiteral("extralarge");
        exporter = new ff_export;
        exporter->set_files(range);
        exporter->set_lead_file(minute_before);
        exporter->set_start_time(start_text);
        exporter->set_end_time(end_text);
        exporter->set_camera_names(camera_names);
        exporter->set_stream_id(stream_id);
        exporter->set_encode_parameters(export_path, format.encoder_name, 2048, -1, -1, burn_in_check->isChecked(),
                                        size);
        // Replacing is allowed only when the final path is exactly the one confirmed in the save
        // dialog. A name edited or rebuilt since then no longer matches.
        exporter->set_replace_existing(!confirmed_path.isEmpty() && export_path == confirmed_path);
        auto *row = new EncodeItem_Presentation(this, export_path);
        row->setType(QStringLiteral("kwplayer"));
        row->set_exporter(exporter);
        // The row reports this export; the dialog has nothing left to do
        // once it has ended, however it ended.
        connect(exporter, &QThread::finished, this, &QObject::deleteLater);
        // finished comes only from a thread that has run; destroyed also covers an exporter
        // deleted before it was started. Both may arrive, since asking twice for deleteLater does
        // no harm.
        connect(exporter, &QObject::destroyed, this, &QObject::deleteLater);
        // The row now holds the exporter; this branch does not start it.
        BrowserApplication::downloadManager()->show_rows({row}, m_origin.data());
    }
    // Closing takes the window away, but the object is still needed: the slots connected for a raw
    // copy write their texts into it until the copy ends.
    close();
    return true;
}
