/*
 * Builds one row of the send list and works out the start time shown for a file. A folder row
 * takes its camera and period ready made; a file row asks date_time_of, which reads the seek file
 * beside an own recording or the date in any other file's name, and falls back to the file's
 * modification time. Both constructors create the layout first, because add_delete_button
 * configures it, and then place the button themselves. Deleting is only a request: after a
 * confirmation the row emits its path and leaves the removal to whoever is connected.
 */
#include "transmission_pages/KWFile_presentation_widget.h"

#include "app/Log.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/SourceNames.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// Used both to write and to read times, so the two sides must stay in step: 17 digits ending in
// milliseconds, as in "20240315100537000".
const char kTimeFormat[] = "yyyyMMddHHmmsszzz";

} // namespace

// The folder row has no date editor: m_datetime_edit stays null, and the page relies on that to
// tell it from a file row.
KWFile_presentation_widget::KWFile_presentation_widget(const QFileInfo &folder, const QString &camera,
                                                       const QString &first_timestamp,
                                                       const QString &last_timestamp, int width)
    : m_fileinfo(folder)
    , m_first_timestamp(first_timestamp)
    , m_last_timestamp(last_timestamp)
    , m_camera(camera)
{
    layout = new QGridLayout(this);
    m_name_label = new QLabel(QStringLiteral("Camera ") + camera);
    m_name_label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    // Minimum and maximum are equal, so the columns line up from row to row. With a width of 800
    // the name gets 480 and the period 220, which leaves 100 for the button and the spacing.
    m_name_label->setMinimumWidth(width - 320);
    m_name_label->setMaximumWidth(width - 320);
    // The day is shown once, taken from the first timestamp: "20240315100537" and "20240315113000"
    // give "[ 2024-03-15 / 10:05:37-11:30:00 ]". A timestamp that does not parse shows as blank
    // text.
    const QDateTime first = QDateTime::fromString(first_timestamp, QStringLiteral("yyyyMMddHHmmss"));
    const QDateTime last = QDateTime::fromString(last_timestamp, QStringLiteral("yyyyMMddHHmmss"));
    auto *period = new QLabel(QStringLiteral("[ ") + first.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" / ")
                              + first.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('-')
                              + last.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" ]"));
    period->setMinimumWidth(220);
    period->setMaximumWidth(220);
    layout->addWidget(m_name_label, 0, 0);
    layout->addWidget(period, 0, 1);
    add_delete_button();
    layout->addWidget(m_delete_button, 0, 2);
    log(QStringLiteral("[INFO] KWFile Presentation :: m_first_timestamp : ") + first_timestamp);
}

KWFile_presentation_widget::KWFile_presentation_widget(const QFileInfo &file, int width)
    : m_fileinfo(file)
{
    log(QStringLiteral("[INFO] KWFile Presentation :: width()  ") + QString::number(width));
    log(QStringLiteral("[INFO] KWFile Presentation :: filename_width  ") + QString::number(width - 250));
    layout = new QGridLayout(this);
    m_name_label = new QLabel(file.fileName());
    m_name_label->setMinimumWidth(width - 250);
    m_name_label->setMaximumWidth(width - 250);
    m_datetime_edit = new QDateTimeEdit;
    m_datetime_edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    m_datetime_edit->setStyleSheet(QStringLiteral(
        "QDateTimeEdit { height: 25px; padding: 2px 4px; color: white;"
        " background-color: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.5); border-radius: .25rem; }"
        "QDateTimeEdit::up-arrow { image: url(:/imgs/arrow_up_white.png); }"
        "QDateTimeEdit::down-arrow { image: url(:/imgs/arrow_down_white.png); }"));

    // Runs while the row is being built and, for an own recording, opens its seek file, so each
    // such row costs a disk read on the calling thread.
    const QString found = date_time_of(file);
    if (!found.isEmpty()) {
        const QDateTime start = QDateTime::fromString(found, QLatin1String(kTimeFormat));
        if (start.isValid()) {
            log(QStringLiteral("[INFO] KWFile Presentation :: check datetime :: set new datetime for JPEG ") + found);
            m_datetime_edit->setDateTime(start);
        } else {
            // Never the editor's own default date: the file's time.
            log(QStringLiteral("[ERROR] KWFile Presentation :: check datetime :: ") + found + QStringLiteral(" not valid"));
            m_datetime_edit->setDateTime(file.lastModified());
        }
    } else {
        m_datetime_edit->setDateTime(file.lastModified());
    }
    // Wide enough for the whole "dd/MM/yyyy HH:mm:ss" with its arrows, in
    // whatever font: a fixed width cut the seconds.
    m_datetime_edit->setFixedWidth(std::max(150, m_datetime_edit->sizeHint().width()));
    layout->addWidget(m_name_label, 0, 0);
    layout->addWidget(m_datetime_edit, 0, 1);
    add_delete_button();
    layout->addWidget(m_delete_button, 0, 2, 1, 2);
}

// Creates the button without placing it, since the two kinds of row give it different column
// spans. It has no parent until the caller adds it to the layout.
void KWFile_presentation_widget::add_delete_button()
{
    m_delete_button = new QPushButton(QIcon(QStringLiteral(":/imgs/close-black-solid.png")), QString());
    m_delete_button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; border-radius: 6px; margin-top: 8px;"
        " background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f6f7fa, stop: 1 #dadbde);"
        " width: 10px; }"));
    connect(m_delete_button, &QPushButton::clicked, this, &KWFile_presentation_widget::delete_current);
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The page finds the rows to remove by comparing this path with the one delete_current emits,
    // so both must remain the absolute path.
    setWindowFilePath(m_fileinfo.absoluteFilePath());
}

// Changes only the text shown; the row's file, and so the path it sends for deletion, stay the
// same.
void KWFile_presentation_widget::set_filename_text(const QString &text)
{
    if (m_name_label)
        m_name_label->setText(text);
}

QString KWFile_presentation_widget::date_time_of(const QFileInfo &file)
{
    const QString name = file.fileName();
    if (name.contains(QLatin1String(".kwvideo"))) {
        log(QStringLiteral("[INFO] KWFile Presentation :: kwvideo filename  ") + file.filePath());
        // Only the file's own suffix changes: a folder whose name holds
        // "kwvideo" still names the same folder.
        QString seek = file.filePath();
        // Seven characters are replaced, not eight, so the dot stays: "/d/a.kwvideo" becomes
        // "/d/a.kwseek". When the suffix is not last, the name alone is rewritten:
        // "a.kwvideo.part" gives "a.kwseek.part".
        if (seek.endsWith(QLatin1String(".kwvideo")))
            seek.replace(seek.size() - 7, 7, QStringLiteral("kwseek"));
        else
            seek = file.path() + QLatin1Char('/') + QString(name).replace(QLatin1String("kwvideo"), QLatin1String("kwseek"));
        const KWFrame frame = get_seek_first_frame(seek);
        // An offset of -1 means no usable line was found. The recording's name is not tried for a
        // date then; the empty result sends the constructor to the file's time.
        return frame.offset() != -1 ? frame.timestamp() : QString();
    }
    // A date in the name ("VID_20240315_100537.mp4", "cam_20240315_101112.jpg")
    // when one reads; otherwise the caller falls back to the file's time.
    const QDateTime named = SourceNames::time_in_name(name);
    log(QStringLiteral("[INFO] KWFile Presentation :: check datetime ") + name + QStringLiteral(" :: ")
        + (named.isValid() ? named.toString(QLatin1String(kTimeFormat)) : QStringLiteral("none")));
    return named.isValid() ? named.toString(QLatin1String(kTimeFormat)) : QString();
}

KWFrame KWFile_presentation_widget::get_seek_first_frame(const QString &seek_path)
{
    KWFrame frame;
    frame.set_size(-1);
    frame.set_offset(-1);
    log(QStringLiteral("[INFO] KWFile Presentation :: Open Seek File ") + seek_path);
    QFile file(seek_path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] KWFile Presentation :: Error Opening Seek File ") + seek_path);
        return frame;
    }
    while (!file.atEnd()) {
        char buffer[512];
        // Reads at most 511 bytes plus a terminating zero, so a longer line arrives in pieces and
        // each piece is tested as a line. A result of zero or less ends the loop, so a read error
        // cannot spin it.
        const qint64 n = file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!frame_of_seek_line(QByteArray(buffer, int(n)), frame))
            continue;
        // Marks the frame as found. frame_of_seek_line keeps the -1 set above, so without this
        // callers would take a good frame for none.
        frame.set_offset(0);
        log(QStringLiteral("[INFO] KWFile Presentation :: return frame timestamp ") + frame.timestamp());
        return frame;
    }
    return frame;
}

bool KWFile_presentation_widget::frame_of_seek_line(const QByteArray &line, KWFrame &frame)
{
    // The uploader's reading of a line, and a time that reads: the row
    // shows it.
    KWFrame read;
    if (!KW_Transmitter::parse_seek_line(line, read)
        || !QDateTime::fromString(read.timestamp(), QLatin1String(kTimeFormat)).isValid())
        return false;
    // The result is built in a separate frame and copied only once it has passed both tests, so a
    // rejected line leaves the caller's frame untouched. The caller's offset is carried over
    // first, or the copy would overwrite it.
    read.set_offset(frame.offset());
    frame = read;
    return true;
}

void KWFile_presentation_widget::delete_current()
{
    log("[INFO] KWFile Presentation :: clicked delete_current");
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Attention"));
    box.setText(tr("Confirmer la suppression ?"));
    QPushButton *yes = box.addButton(tr("Oui"), QMessageBox::ActionRole);
    QPushButton *no = box.addButton(tr("Non"), QMessageBox::ActionRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // Blocks in its own event loop until answered. With custom buttons the return value does not
    // name the choice, hence the comparison with clickedButton.
    box.exec();
    // Only "Oui" deletes: a box closed some other way asked nothing.
    if (box.clickedButton() == yes)
        emit delete_kwfile_presentation(m_fileinfo.absoluteFilePath());
}
