#pragma once

#include <QMutex>

#include <deque>

class Frame;

// A consumer's queue of decoded frames with its lock. Producers append at
// the back under the lock; only the consumer removes, from the front. The
// queue owns the frames it holds.
struct FrameQueue
{
    std::deque<Frame *> frames;
    QMutex mutex;

    int size()
    {
        QMutexLocker locker(&mutex);
        return int(frames.size());
    }
};
