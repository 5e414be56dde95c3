#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class KWStreamReadAndControl;
class QMessageBox;
class QWidget;

// What both players tell the user when play passes over a damaged minute
// or finds its recordings gone from the disk: one box nobody waits for,
// reused for a run of such minutes, and gone with its owner.
class PlaybackWarning : public QObject
{
    Q_OBJECT
public:
    // `window`: the box's parent, or none for a box of its own. `who`: the
    // player's name in the log.
    PlaybackWarning(QWidget *window, const QString &who, QObject *parent = nullptr);
    ~PlaybackWarning() override;

    // Tells what that engine meets from now on.
    void follow(KWStreamReadAndControl *engine);
    QMessageBox *box() const;

public slots:
    void damaged_file_skipped(const QString &file);
    void recordings_gone(const QString &file);

private:
    void show_text(const QString &text);

    QPointer<QWidget> window;
    QString who;
    QPointer<QMessageBox> warning;
};
