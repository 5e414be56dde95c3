/*
 * Holds the state flags and widget switching that the kinds of download rows share, along with the
 * arithmetic and text of their status lines. Success has no flag of its own: it is read from
 * m_finished together with the retry button being hidden, so showing or hiding that button changes
 * what the row reports. Status text flows from rate() through transfer_text(), which formats sizes
 * with the derived row's sizeString().
 */
#include "downloads/Presentation_Interface.h"

#include "downloads/SqueezeLabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include <cmath>

Presentation_Interface::Presentation_Interface(QWidget *parent) : QWidget(parent)
{
    // Must come first: the other methods use the form's widgets without testing them.
    setupUi(this);
}

Presentation_Interface::~Presentation_Interface() = default;

bool Presentation_Interface::downloadedSuccessfully() const
{
    // isHidden() reports an explicit hide, so the answer stays right while the whole panel is not
    // on screen; isVisible() would not.
    return m_finished && tryAgainButton->isHidden();
}

QString Presentation_Interface::status_text() const
{
    return downloadInfoLabel->text();
}

void Presentation_Interface::apply_row_look()
{
    fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    progressBar->setStyleSheet(QLatin1String(kProgressBarSheet));
}

void Presentation_Interface::show_running()
{
    stopButton->setEnabled(true);
    stopButton->show();
    openButton->setEnabled(false);
    openButton->hide();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
}

void Presentation_Interface::show_ended()
{
    progressBar->hide();
    stopButton->setEnabled(false);
    stopButton->hide();
    openButton->setEnabled(true);
    openButton->show();
    openRepButton->setEnabled(true);
    openRepButton->show();
}

void Presentation_Interface::offer_retry()
{
    tryAgainButton->setEnabled(true);
    tryAgainButton->show();
}

void Presentation_Interface::open_file(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void Presentation_Interface::open_folder(const QString &path)
{
    // absolutePath() drops the last component: "/a/b.mp4" opens "/a".
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Averages over the whole elapsed time, not the latest interval. 1,000,000 of 10,000,000 bytes in
// 10,000 ms gives 100,000 bytes per second and 90 s left, shown as 1 minute after the floor.
Presentation_Interface::Rate Presentation_Interface::rate(qint64 received, qint64 total, qint64 elapsed_ms)
{
    Rate r;
    if (elapsed_ms <= 0)
        return r;
    r.speed = double(received) * 1000.0 / double(elapsed_ms);
    if (r.speed <= 0) {
        r.speed = 0;
        return r;
    }
    r.remaining = double(total - received) / r.speed;
    if (r.remaining > 60) {
        r.remaining /= 60;
        r.minutes = true;
    }
    r.remaining = std::floor(r.remaining);
    if (r.remaining == 0)
        r.remaining = 1;
    return r;
}

// Shifts round down: 1536 bytes give 1 kilo. An empty `giga` keeps large sizes in mega, so 3 GiB
// reads 3072.
QString Presentation_Interface::size_text(qint64 bytes, const QString &unit, const QString &kilo,
                                          const QString &mega, const QString &giga)
{
    qint64 number = bytes;
    QString name = unit;
    if (bytes < 1024) {
    } else if (bytes < 1048576) {
        number = bytes >> 10;
        name = kilo;
    } else if (bytes >= 1073741824 && !giga.isEmpty()) {
        number = bytes >> 30;
        name = giga;
    } else {
        number = bytes >> 20;
        name = mega;
    }
    return QStringLiteral("%1 %2").arg(number).arg(name);
}

void Presentation_Interface::reset_status()
{
    m_finished = false;
    m_started = false;
    m_error = false;
}

// Offers the retry whatever the flag's value, which also makes downloadedSuccessfully() false.
// Finished and started stay as they were.
void Presentation_Interface::set_in_error(bool in_error)
{
    m_error = in_error;
    openButton->setEnabled(false);
    openButton->hide();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    offer_retry();
}

QString Presentation_Interface::transfer_text(qint64 received, qint64 total, qint64 elapsed_ms, qint64 file_size,
                                              const InfoTexts &texts) const
{
    const Rate r = rate(received, total, elapsed_ms);
    if (downloadedSuccessfully())
        return received == total ? sizeString(file_size)
                                 : texts.stopped.arg(sizeString(received), sizeString(total));
    QString remaining;
    // An unknown total (0) would make the time left negative, so the part is left out. The
    // two-argument arg() fills the lowest-numbered markers present, which is why the text may use
    // %4 and %5.
    if (total != 0 && (r.speed > 0 || !texts.remaining_needs_rate))
        remaining = texts.remaining.arg(QString::number(r.remaining, 'g'), r.minutes ? texts.minutes : texts.seconds);
    return texts.running.arg(sizeString(received), total == 0 ? texts.unknown : sizeString(total),
                             sizeString(qint64(r.speed)), remaining);
}

bool Presentation_Interface::resume_for_retry()
{
    m_finished = false;
    m_started = true;
    // The enabled button stands for one pending retry: disabling it below makes a second call
    // return false. The flags above are already changed by then, even on false.
    if (!tryAgainButton->isEnabled())
        return false;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    stopButton->setEnabled(true);
    stopButton->show();
    openRepButton->setEnabled(false);
    openRepButton->hide();
    progressBar->show();
    return true;
}
