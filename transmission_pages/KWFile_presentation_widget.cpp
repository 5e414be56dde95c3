#include "transmission_pages/KWFile_presentation_widget.h"

#include "app/Log.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char kTimeFormat[] = "yyyyMMddHHmmsszzz";

} // namespace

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
    m_name_label->setMinimumWidth(width - 320);
    m_name_label->setMaximumWidth(width - 320);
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
    m_datetime_edit->setFixedWidth(150);
    m_datetime_edit->setStyleSheet(QStringLiteral(
        "QDateTimeEdit { width: 150px; height: 25px; padding: .25rem .5rem; color: white;"
        " background-color: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.5); border-radius: .25rem; }"
        "QDateTimeEdit::up-arrow { image: url(:/imgs/arrow_up_white.png); }"
        "QDateTimeEdit::down-arrow { image: url(:/imgs/arrow_down_white.png); }"));

    const QString found = date_time_of(file);
    if (!found.isEmpty()) {
        const QDateTime start = QDateTime::fromString(found, QLatin1String(kTimeFormat));
        if (start.isValid()) {
            log(QStringLiteral("[INFO] KWFile Presentation :: check datetime :: set new datetime for JPEG ") + found);
            m_datetime_edit->setDateTime(start);
        } else {
            log(QStringLiteral("[ERROR] KWFile Presentation :: check datetime :: ") + found + QStringLiteral(" not valid"));
        }
    } else {
        m_datetime_edit->setDateTime(file.lastModified());
    }
    layout->addWidget(m_name_label, 0, 0);
    layout->addWidget(m_datetime_edit, 0, 1);
    add_delete_button();
    layout->addWidget(m_delete_button, 0, 2, 1, 2);
}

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
    setWindowFilePath(m_fileinfo.absoluteFilePath());
}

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
        if (seek.endsWith(QLatin1String(".kwvideo")))
            seek.replace(seek.size() - 7, 7, QStringLiteral("kwseek"));
        else
            seek = file.path() + QLatin1Char('/') + QString(name).replace(QLatin1String("kwvideo"), QLatin1String("kwseek"));
        const KWFrame frame = get_seek_first_frame(seek);
        return frame.offset() != -1 ? frame.timestamp() : QString();
    }
    if (!name.contains(QLatin1Char('_')))
        return QString();
    QString base = name;
    for (const char *extension : {".jpg", ".jpeg", ".tiff", ".tif", ".png"})
        base.remove(QLatin1String(extension));
    const QStringList parts = base.split(QLatin1Char('_'));
    QString found;
    for (const QString &part : parts) {
        log(QStringLiteral("[INFO] KWFile Presentation :: check datetime in value ") + part);
        if (QDateTime::fromString(part, QStringLiteral("yyyyMMddHHmmss")).isValid())
            found = part + QStringLiteral("000");
    }
    if (found.isEmpty() && parts.size() > 2) {
        const QString day = parts.size() == 4 ? parts.at(2) : parts.at(1);
        QString time = parts.size() == 4 ? parts.at(3) : parts.at(2);
        if (time.size() <= 6)
            time += QStringLiteral("000");
        found = day + time;
        log(QStringLiteral("[INFO] KWFile Presentation :: check datetime ") + found);
    }
    return found;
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
        const qint64 n = file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!frame_of_seek_line(QByteArray(buffer, int(n)), frame))
            continue;
        frame.set_offset(0);
        log(QStringLiteral("[INFO] KWFile Presentation :: return frame timestamp ") + frame.timestamp());
        return frame;
    }
    return frame;
}

bool KWFile_presentation_widget::frame_of_seek_line(const QByteArray &line, KWFrame &frame)
{
    const QStringList f = QString::fromUtf8(line).trimmed().split(QLatin1Char(':'));
    qint32 size = -1;
    if (f.size() >= 6 && !f.at(5).isEmpty()) {
        bool ok = false;
        size = f.at(5).toInt(&ok);
        if (!ok)
            size = 0;
    }
    bool valid = f.size() >= 5 && size != -1
        && QDateTime::fromString(f.at(0), QLatin1String(kTimeFormat)).isValid();
    for (int i = 1; valid && i < 5; ++i)
        valid = !f.at(i).isEmpty();
    if (!valid)
        return false;
    frame.set_timestamp(f.at(0));
    frame.set_stream_id(f.at(1));
    frame.set_codec(f.at(2));
    frame.set_resolution(f.at(3));
    frame.set_key_frame(f.at(4));
    frame.set_size(size);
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
    box.addButton(tr("Non"), QMessageBox::ActionRole);
    box.exec();
    // Only "Oui" deletes: a box closed some other way asked nothing.
    if (box.clickedButton() == yes)
        emit delete_kwfile_presentation(m_fileinfo.absoluteFilePath());
}
