#include "live/DecoderPicturePool.h"

#include "app/Log.h"

#include <QMutex>
#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>

#include <sys/mman.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Plane starts suit every SIMD width FFmpeg uses; each plane also gets the
// tail padding FFmpeg's own pool gives it.
constexpr size_t kPlaneAlign = 64;
constexpr size_t kPlanePadding = 16 + kPlaneAlign;
// Pictures per mapping: few mappings per stream. Every mapping, madvise
// and unmapping takes the process's address-space lock for writing, which
// page faults of every thread wait behind: when many streams start at once
// and fill their buffers, each of these stalled the whole program (painting
// included) for hundreds of milliseconds. Pictures a mapping never hands out
// are never touched and cost address space only.
constexpr size_t kPicturesPerMapping = 32;

std::atomic<int64_t> g_mappedBytes{0};
std::atomic<int64_t> g_mappings{0};
std::atomic<bool> g_enabled{true};

size_t round_up(size_t value, size_t step) { return (value + step - 1) / step * step; }

// One anonymous mapping carved into picture buffers. Unmapped when the last
// buffer carved from it is freed and its pool carves from it no more.
struct Mapping
{
    uint8_t *base = nullptr;  // first huge-page boundary of the mapping
    size_t length = 0;        // carved from base
    void *mapped = nullptr;   // the whole mapping, unmapped in one call
    size_t span = 0;
    std::atomic<int> users{1}; // the carving pool's own share

    void release()
    {
        if (users.fetch_sub(1) != 1)
            return;
        munmap(mapped, span);
        g_mappedBytes -= int64_t(length);
        delete this;
    }

    static Mapping *create(size_t length)
    {
        // Mapped one huge page longer so that the carved range starts on a
        // huge-page boundary, where the kernel can back it with huge pages.
        // The unused ends stay mapped (untouched, they cost no memory):
        // unmapping them would be two more address-space writes.
        const size_t span = length + kHugePage;
        void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        const uintptr_t start = round_up(uintptr_t(raw), kHugePage);
#ifdef MADV_HUGEPAGE
        madvise(reinterpret_cast<void *>(start), length, MADV_HUGEPAGE);
#endif
        auto *mapping = new Mapping;
        mapping->base = reinterpret_cast<uint8_t *>(start);
        mapping->length = length;
        mapping->mapped = raw;
        mapping->span = span;
        g_mappedBytes += int64_t(length);
        ++g_mappings;
        return mapping;
    }
};

void free_piece(void *opaque, uint8_t *)
{
    static_cast<Mapping *>(opaque)->release();
}

// Hands out buffers of one size from successive mappings. FFmpeg calls it
// under the buffer pool's own lock.
struct Carver
{
    size_t stride = 0;
    Mapping *current = nullptr;
    size_t used = 0;
    std::atomic<int> pieces{0}; // buffers carved, all kept by the pool for good

    ~Carver()
    {
        if (current)
            current->release();
    }
};

AVBufferRef *carve(void *opaque, size_t size)
{
    auto *carver = static_cast<Carver *>(opaque);
    if (!carver->current || carver->used + carver->stride > carver->current->length) {
        if (carver->current)
            carver->current->release();
        carver->used = 0;
        carver->current = Mapping::create(round_up(carver->stride * kPicturesPerMapping, kHugePage));
        if (!carver->current) {
            log(QStringLiteral("[ERROR] Video Decoder :: picture pool :: cannot map %1 bytes")
                    .arg(qulonglong(carver->stride * kPicturesPerMapping)));
            return nullptr;
        }
    }
    Mapping *mapping = carver->current;
    uint8_t *data = mapping->base + carver->used;
    ++mapping->users;
    AVBufferRef *buffer = av_buffer_create(data, size, free_piece, mapping, 0);
    if (!buffer) {
        --mapping->users;
        return nullptr;
    }
    carver->used += carver->stride;
    ++carver->pieces;
    return buffer;
}

void free_carver(void *opaque)
{
    delete static_cast<Carver *>(opaque);
}

// The pictures of one context's pools still referred to somewhere (a
// queue, the decoder itself, a canvas); shared with every buffer it handed
// out, which may outlive the context.
struct InUse
{
    std::atomic<int> count{0};
};

// A pool buffer as handed out: its return is counted.
struct Lent
{
    AVBufferRef *pooled = nullptr;
    std::shared_ptr<InUse> in_use;
};

void give_back(void *opaque, uint8_t *)
{
    auto *lent = static_cast<Lent *>(opaque);
    --lent->in_use->count;
    av_buffer_unref(&lent->pooled);
    delete lent;
}

// A pool keeps every buffer it ever carved: a stream whose queue once grew
// to twice its buffer (a burst after a network stall, a while behind) kept
// that memory for good, 470 MiB of 1080p, though it holds its buffer's
// pictures again. Past the picture budget's reach (it counts the pictures
// held, not the pool), a wall whose streams each fell behind once would
// hold them all. So a pool that kept more idle buffers than this, beyond
// the most its stream used, for kWatchPictures pictures in a row (10 s at 25
// fps) is replaced; the old one's memory goes as its last pictures do.
constexpr int kWatchPictures = 250;
constexpr int kIdleSpare = 16;

// What a codec context's opaque pointer holds: the pool for the current
// picture layout, replaced when the stream's size or format changes, or
// when it keeps far more than its stream now uses.
struct ContextPool
{
    QMutex lock;
    QString name;
    DecoderPicturePool::Layout layout;
    AVBufferPool *pool = nullptr;
    Carver *carver = nullptr; // the current pool's, freed with that pool
    std::shared_ptr<InUse> in_use = std::make_shared<InUse>();
    int watched = 0; // pictures handed out since the last look
    int most = 0;    // the most in use meanwhile

    ~ContextPool() { av_buffer_pool_uninit(&pool); }

    // A new pool for layout; buffers of the old one still in use keep it
    // alive until they go. Under lock.
    bool renew(const DecoderPicturePool::Layout &to)
    {
        av_buffer_pool_uninit(&pool);
        carver = nullptr;
        auto *fresh = new Carver;
        fresh->stride = round_up(to.size, kPlaneAlign);
        pool = av_buffer_pool_init2(to.size, fresh, carve, free_carver);
        if (!pool) {
            delete fresh;
            return false;
        }
        carver = fresh;
        layout = to;
        watched = 0;
        most = 0;
        return true;
    }

    // Replaces a pool that kept far more than its stream used for a while.
    // Under lock.
    void look_at_idle()
    {
        most = std::max(most, in_use->count.load());
        if (++watched < kWatchPictures || !carver)
            return;
        const int pieces = carver->pieces.load();
        const int idle = pieces - most;
        watched = 0;
        if (idle > kIdleSpare + pieces / 8) {
            log(QStringLiteral("[INFO] Video Decoder [%1] :: picture pool :: %2 of its %3 pictures unused for %4 "
                               "pictures in a row: a new pool, the old one's memory goes with its last pictures")
                    .arg(name)
                    .arg(idle)
                    .arg(pieces)
                    .arg(kWatchPictures));
            renew(layout);
        }
        most = 0;
    }
};

} // namespace

bool DecoderPicturePool::Layout::operator==(const Layout &o) const
{
    if (format != o.format || width != o.width || height != o.height || size != o.size)
        return false;
    for (int i = 0; i < 4; ++i)
        if (linesize[i] != o.linesize[i] || offset[i] != o.offset[i])
            return false;
    return true;
}

int64_t DecoderPicturePool::mapped_bytes() { return g_mappedBytes.load(); }
int64_t DecoderPicturePool::mappings() { return g_mappings.load(); }
void DecoderPicturePool::set_enabled(bool enabled) { g_enabled = enabled; }

bool DecoderPicturePool::layout_for(AVCodecContext *context, int format, int width, int height, Layout *layout)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM))
        || width <= 0 || height <= 0)
        return false;
    // The padded size the codec may write to, and lines aligned as it
    // needs: the same rules as FFmpeg's own pool.
    int w = width;
    int h = height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &w, &h, align);
    int linesize[4] = {};
    for (int tries = 0;; ++tries) {
        if (tries > 16 || av_image_fill_linesizes(linesize, AVPixelFormat(format), w) < 0)
            return false;
        int unaligned = 0;
        for (int i = 0; i < 4; ++i)
            unaligned |= align[i] > 0 ? linesize[i] % align[i] : 0;
        if (!unaligned)
            break;
        w += w & ~(w - 1);
    }
    size_t plane_size[4] = {};
    const ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    if (av_image_fill_plane_sizes(plane_size, AVPixelFormat(format), h, strides) < 0)
        return false;
    Layout result;
    result.format = format;
    result.width = width;
    result.height = height;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (!plane_size[i])
            continue;
        result.linesize[i] = linesize[i];
        result.offset[i] = at;
        at = round_up(at + plane_size[i] + kPlanePadding, kPlaneAlign);
    }
    if (at == 0 || at > size_t(INT_MAX))
        return false;
    result.size = at;
    *layout = result;
    return true;
}

int DecoderPicturePool::get_buffer2(AVCodecContext *context, AVFrame *frame, int flags)
{
    auto *state = static_cast<ContextPool *>(context->opaque);
    Layout layout;
    if (!state || !(context->codec->capabilities & AV_CODEC_CAP_DR1)
        || !layout_for(context, frame->format, frame->width, frame->height, &layout))
        return avcodec_default_get_buffer2(context, frame, flags);
    AVBufferRef *pooled = nullptr;
    std::shared_ptr<InUse> in_use;
    {
        QMutexLocker locker(&state->lock);
        // Buffers of the old layout still in use keep their pool alive.
        if ((!state->pool || !(state->layout == layout)) && !state->renew(layout))
            return AVERROR(ENOMEM);
        state->look_at_idle();
        pooled = av_buffer_pool_get(state->pool);
        in_use = state->in_use;
    }
    if (!pooled)
        return AVERROR(ENOMEM);
    auto *lent = new Lent{pooled, std::move(in_use)};
    AVBufferRef *buffer = av_buffer_create(pooled->data, pooled->size, give_back, lent, 0);
    if (!buffer) {
        av_buffer_unref(&lent->pooled);
        delete lent;
        return AVERROR(ENOMEM);
    }
    ++lent->in_use->count;
    frame->buf[0] = buffer;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = layout.linesize[i] ? buffer->data + layout.offset[i] : nullptr;
        frame->linesize[i] = layout.linesize[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

void DecoderPicturePool::attach(AVCodecContext *context, const std::string &name)
{
    if (!context || context->opaque || !g_enabled)
        return;
    auto *state = new ContextPool;
    state->name = QString::fromStdString(name);
    context->opaque = state;
    context->get_buffer2 = &DecoderPicturePool::get_buffer2;
#if FF_API_THREAD_SAFE_CALLBACKS
    // It is: the pools lock, and so does the layout switch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

void DecoderPicturePool::detach(AVCodecContext *context)
{
    if (!context || context->get_buffer2 != &DecoderPicturePool::get_buffer2)
        return;
    delete static_cast<ContextPool *>(context->opaque);
    context->opaque = nullptr;
    context->get_buffer2 = avcodec_default_get_buffer2;
}
