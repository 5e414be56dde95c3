#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <deque>

class Frame;

// A consumer's queue of decoded frames with its lock. Producers append at
// the back under the lock; only the consumer removes, from the front. The
// queue owns the frames it holds. Both sides wait on its conditions rather
// than polling: the consumer for a frame, the producer for room.
struct FrameQueue
{
    std::deque<Frame *> frames;
    QMutex mutex;
    QWaitCondition arrived; // a frame was appended, or a waiter must look again
    QWaitCondition taken;   // a frame was removed, or a waiter must look again

    int size()
    {
        QMutexLocker locker(&mutex);
        return int(frames.size());
    }

    void push(Frame *frame)
    {
        QMutexLocker locker(&mutex);
        frames.push_back(frame);
        arrived.wakeAll();
    }

    // Wakes every waiter of both sides so each looks at its flags again.
    void wake_all()
    {
        QMutexLocker locker(&mutex);
        arrived.wakeAll();
        taken.wakeAll();
    }
};
