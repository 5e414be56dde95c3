#pragma once

#include "recordings/KWFrame.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>

// An audio-only relative of the frame reader kept for its interface;
// nothing constructs it yet and its thread does nothing.
class KWAudioFileReader : public QThread
{
public:
    explicit KWAudioFileReader(QObject *parent = nullptr) : QThread(parent) {}
    KWAudioFileReader(const QFileInfoList &files, const QString &text) : files(files), text(text) {}
    ~KWAudioFileReader() override = default;

    void set_text(const QString &t) { text = t; }
    int stub() { return 0; }

protected:
    void run() override {}

private:
    QFileInfoList files;
    QList<KWFrame> frames;
    QString text, second, third, fourth;
    int value = 0;
};
