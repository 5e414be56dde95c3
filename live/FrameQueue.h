#pragma once

#include <QMutex>

#include <condition_variable>
#include <deque>
#include <mutex>

class Frame;

// A consumer's queue of decoded frames with its lock. Producers append at
// the back under the lock; only the consumer removes, from the front. The
// queue owns the frames it holds, and frees those still in it when it goes. Both sides wait on its conditions rather
// than polling: the consumer for a frame, the producer for room. The
// conditions wait with the queue's own lock (std::unique_lock<QMutex>), whose
// inline lock and unlock a thread sanitizer sees.
struct FrameQueue
{
    std::deque<Frame *> frames;
    QMutex mutex;
    std::condition_variable_any arrived; // a frame was appended, or a waiter must look again
    std::condition_variable_any taken;   // a frame was removed, or a waiter must look again

    FrameQueue() = default;
    // A parser that outlived its display (left to end on its own) may push
    // pictures after the display's last flush: the queue is then the last to
    // hold them, and with it go their memory and their picture budget bytes.
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    int size()
    {
        QMutexLocker locker(&mutex);
        return int(frames.size());
    }

    void push(Frame *frame)
    {
        QMutexLocker locker(&mutex);
        frames.push_back(frame);
        arrived.notify_all();
    }

    // Wakes every waiter of both sides so each looks at its flags again.
    // Taking the lock first means a waiter has either not yet looked at its
    // flags or is already waiting.
    void wake_all()
    {
        QMutexLocker locker(&mutex);
        arrived.notify_all();
        taken.notify_all();
    }
};
