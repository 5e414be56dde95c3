#pragma once

#include "audio/AudioSourceDecoder.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>

// The recorded payload the decoder reads next: one frame's bytes and a
// read position. Replaced by the owner's slots, read by the play loop.
class RecordedPayload : public AudioByteSource
{
public:
    explicit RecordedPayload(QMutex *lock) : lock(lock) {}

    // These three with the lock held by the caller.
    void replace(const QByteArray &bytes)
    {
        data = bytes;
        position = 0;
        ++replaced;
    }
    void rewind() { position = 0; }
    // Counts the frames handed over: the play loop tells a frame that came
    // in while it read the last one from nothing new.
    quint64 generation() const { return replaced; }

    int read(uint8_t *buffer, int size) override
    {
        QMutexLocker locker(lock);
        const int n = int(qMin<qint64>(size, data.size() - position));
        if (n <= 0)
            return 0;
        std::memcpy(buffer, data.constData() + position, size_t(n));
        position += n;
        return n;
    }
    qint64 size() override
    {
        QMutexLocker locker(lock);
        return data.size();
    }
    bool seek(qint64 offset) override
    {
        QMutexLocker locker(lock);
        if (offset < 0 || offset > data.size())
            return false;
        position = offset;
        return true;
    }

private:
    QMutex *lock;
    QByteArray data;
    qint64 position = 0;
    quint64 replaced = 0;
};

