/*
 * Frees leftover frames without locking, so no thread may still use the queue.
 */
#include "live/FrameQueue.h"

#include "live/Frame.h"

FrameQueue::~FrameQueue()
{
    for (Frame *frame : frames)
        delete frame;
}
