#include "player/PlaybackWarning.h"

#include "app/Log.h"
#include "recordings/KWStreamReadAndControl.h"

#include <QFileInfo>
#include <QMessageBox>

PlaybackWarning::PlaybackWarning(QWidget *window, const QString &who, QObject *parent)
    : QObject(parent), window(window), who(who)
{
}

PlaybackWarning::~PlaybackWarning()
{
    // A box still up goes with the player that showed it.
    delete warning.data();
}

void PlaybackWarning::follow(KWStreamReadAndControl *engine)
{
    connect(engine, &KWStreamReadAndControl::damaged_file_skipped, this, &PlaybackWarning::damaged_file_skipped);
    connect(engine, &KWStreamReadAndControl::recordings_gone, this, &PlaybackWarning::recordings_gone);
}

QMessageBox *PlaybackWarning::box() const
{
    return warning.data();
}

void PlaybackWarning::damaged_file_skipped(const QString &file)
{
    log(QStringLiteral("[WARN] %1 :: damaged recording skipped :: ").arg(who) + file);
    show_text(QStringLiteral("Enregistrement endommagé, lecture poursuivie à la minute suivante :\n")
              + QFileInfo(file).completeBaseName());
}

void PlaybackWarning::recordings_gone(const QString &file)
{
    log(QStringLiteral("[WARN] %1 :: recordings gone from the disk :: ").arg(who) + file);
    show_text(QStringLiteral("Enregistrement introuvable sur le disque (supprimé ?), lecture arrêtée :\n")
              + QFileInfo(file).completeBaseName());
}

void PlaybackWarning::show_text(const QString &text)
{
    // One box for a run of such minutes, never a pile of them, and never
    // a wait: playback goes on behind it.
    if (!warning) {
        warning = new QMessageBox(QMessageBox::Warning, QStringLiteral("Attention"), text, QMessageBox::Ok, window);
        warning->setAttribute(Qt::WA_DeleteOnClose);
        warning->setModal(false);
        warning->show();
    } else {
        warning->setText(text);
    }
}
