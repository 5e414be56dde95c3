#pragma once

#include <QImage>
#include <QSize>

#include <memory>

struct SwsContext;

// A small picture stretched to a canvas's shape, into one picture it keeps
// and rewrites: a strip tile's 160x90 pictures grown to 160x160 25 times a
// second would otherwise take a new 100 KB picture from the heap (and touch
// it fresh) at every one. Painting thread only.
class PictureStretcher
{
public:
    PictureStretcher();
    ~PictureStretcher();
    PictureStretcher(const PictureStretcher &) = delete;
    PictureStretcher &operator=(const PictureStretcher &) = delete;

    // picture (Format_RGB32 or ARGB32) at size; a null picture when it cannot.
    const QImage &stretch(const QImage &picture, const QSize &size);
    const QImage &picture() const { return m_picture; }
    // Lets the kept picture and its converter go.
    void clear();

private:
    struct ContextFree
    {
        void operator()(SwsContext *context) const;
    };
    std::unique_ptr<SwsContext, ContextFree> m_context;
    QImage m_picture;
};
