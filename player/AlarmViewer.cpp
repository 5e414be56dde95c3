#include "player/AlarmViewer.h"

#include "app/DownloadFolder.h"
#include "app/Log.h"
#include "recordings/RecordingName.h"

#include <QAbstractSlider>
#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>

#include <cmath>

namespace {

QString without_thumb(QString text)
{
    return text.remove(QStringLiteral("-thumb"));
}

} // namespace

QString AlarmViewer::clean_name(QString text)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    text.replace(forbidden, QStringLiteral("_"));
    while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("fichier") : text;
}

AlarmViewer::AlarmViewer(QImage picture, QString suggested) : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    const QString cleaned = clean_name(suggested);
    log(QStringLiteral("[INFO] AlarmViewer :: load image ") + cleaned);
    create_view();
    name = cleaned;
    image = picture;
    set_image(image, name);
}

AlarmViewer::AlarmViewer(Vignette vignette) : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    vignette.image_path = without_thumb(vignette.file_path);
    sourcePath = vignette.image_path;
    log(QStringLiteral("[INFO] AlarmViewer :: filename ") + vignette.image_path);
    log(QStringLiteral("[INFO] AlarmViewer :: vignette ") + vignette.file_name);
    create_view();

    const RecordingName parsed = RecordingName::parse(vignette.file_name);
    // The camera name comes from the recording's files: it may not steer the
    // suggested path into another folder.
    // Nor may the alarm's name, read from the picture's file name.
    static const QRegularExpression path_characters(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString camera = vignette.camera_name;
    camera.remove(QLatin1Char(' '));
    camera.replace(path_characters, QStringLiteral("_"));
    QString built = camera + QLatin1Char('_');
    if (parsed.valid) {
        if (!parsed.alarm.isEmpty())
            built += QString(parsed.alarm).replace(path_characters, QStringLiteral("_")) + QLatin1Char('_');
        built += parsed.date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_')
                 + parsed.time.toString(QStringLiteral("HHmmss")) + without_thumb(parsed.rest);
    } else {
        built += QString(without_thumb(vignette.file_name)).replace(path_characters, QStringLiteral("_"));
    }
    name = built;

    QImageReader reader(sourcePath);
    reader.setDecideFormatFromContent(true);
    set_image(reader.read(), sourcePath);
}

void AlarmViewer::create_view()
{
    label = new QLabel;
    label->setBackgroundRole(QPalette::Base);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    label->setScaledContents(true);

    scrollArea = new QScrollArea;
    scrollArea->setBackgroundRole(QPalette::Dark);
    scrollArea->setWidget(label);
    scrollArea->setWidgetResizable(true);
    setCentralWidget(scrollArea);

    create_menu();
    name = QString();
}

void AlarmViewer::create_menu()
{
    fileMenu = menuBar()->addMenu(tr("&Fichier"));
    auto *saveAct = new QAction(QIcon(QStringLiteral(":/imgs/save36.png")), QStringLiteral("Enregistrer"), this);
    saveAct->setToolTip(QStringLiteral("Enregistrer l'alarme"));
    saveAct->setCheckable(true);
    connect(saveAct, &QAction::triggered, this, &AlarmViewer::save);
    fileMenu->addAction(saveAct);
}

bool AlarmViewer::set_image(const QImage &picture, const QString &path)
{
    if (picture.isNull()) {
        QMessageBox::information(this, QGuiApplication::applicationDisplayName(),
                                 tr("Cannot load %1.").arg(QDir::toNativeSeparators(path)));
        setWindowFilePath(QString());
        label->setPixmap(QPixmap());
        label->adjustSize();
        return false;
    }
    label->setPixmap(QPixmap::fromImage(picture));
    label->adjustSize();
    setGeometry(0, 0, label->width(), label->height());
    resize(label->size());
    setWindowFilePath(name);

    const QSize available = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize()
                                                              : QSize(label->width(), label->height());
    log(QStringLiteral("[INFO] AlarmViewer :: width %1 > %2").arg(label->width()).arg(available.width()));
    log(QStringLiteral("[INFO] AlarmViewer :: height %1 > %2").arg(label->height()).arg(available.height()));
    if (label->width() > available.width() || label->height() > available.height())
        resize(int(std::lround(label->width() / 2.0)), int(std::lround(label->height() / 2.0)));
    return true;
}

void AlarmViewer::fitToWindow()
{
    scrollArea->setWidgetResizable(true);
    update();
}

void AlarmViewer::adjust_scroll_bar(QAbstractSlider *bar, double factor)
{
    bar->setValue(int(factor * bar->value() + ((factor - 1) * bar->pageStep() / 2)));
}

QString AlarmViewer::picture_name(const QString &path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (!suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix))
        return path;
    return path + QStringLiteral(".jpg");
}

// The copy reaches its final name whole or not at all: it is written beside
// it and renamed over it, so a confirmed replacement never leaves half a file.
bool AlarmViewer::write_copy(const QString &destination) const
{
    QSaveFile out(destination);
    const QByteArray format = QFileInfo(destination).suffix().toLower().toLatin1();
    const bool jpeg_name = format == "jpg" || format == "jpeg";
    // An alarm's picture is a JPEG: under a name of another picture format
    // it is written in that format, never as JPEG bytes under a ".png".
    const bool other_format = !jpeg_name && QImageWriter::supportedImageFormats().contains(format);
    if (!sourcePath.isEmpty() && other_format) {
        QImageReader reader(sourcePath);
        reader.setDecideFormatFromContent(true);
        const QImage picture = reader.read();
        if (picture.isNull() || !out.open(QIODevice::WriteOnly))
            return false;
        QImageWriter writer(&out, format);
        return writer.write(picture) && out.commit();
    }
    if (!sourcePath.isEmpty()) {
        QFile in(sourcePath);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        char buffer[1 << 16];
        for (;;) {
            const qint64 n = in.read(buffer, sizeof buffer);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (out.write(buffer, n) != n)
                return false;
        }
        return out.commit();
    }
    if (image.isNull())
        return false;
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return false;
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&out, format);
    if (!writer.write(image))
        return false;
    return out.commit();
}

void AlarmViewer::save()
{
    log(QStringLiteral("[INFO] AlarmViewer :: register name ") + name);
    const QString folder = DownloadFolder::path();

    // A name typed without a suffix gets the one its format needs from the
    // dialog itself, so that the dialog's question before replacing a file
    // is asked of the name really written.
    QFileDialog dialog(nullptr, tr("Enregistrer sous ..."), folder + name, tr("jpg (*.jpg)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty())
        return;
    // The suggested name holds a point of its own ("09_30_00.000"): with
    // ".jpg" deleted, what follows it is no picture format. The picture
    // then goes under that name with ".jpg", asked before replacing as the
    // dialog asks of the names it sees.
    const QString named = picture_name(chosen);
    if (named != chosen && QFileInfo::exists(named)) {
        const auto answer = QMessageBox::question(
            this, tr("Enregistrer sous ..."),
            tr("%1 existe déjà.\nVoulez-vous le remplacer ?").arg(QFileInfo(named).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    chosen = named;
    const bool ok = write_copy(chosen);
    if (!ok)
        log(QStringLiteral("[WARN] AlarmViewer :: save :: failed to write ") + chosen);
    QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Warning,
                    ok ? QStringLiteral("Information") : QStringLiteral("Attention"),
                    ok ? QStringLiteral("Fichier enregistré avec succés.")
                       : QStringLiteral("Erreur lors de l'enregistrement du fichier"));
    box.exec();
    // A failed save keeps the picture on screen: closing would lose it.
    if (ok)
        close();
}
