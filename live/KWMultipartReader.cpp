/*
 * Splits a byte stream into multipart parts with a three-state machine that keeps its place
 * between chunks. feed() matches the boundary, gathers header values, then copies the payload into
 * one reused buffer and calls the part handler from within feed() once the last byte is in.
 * Content-Length alone decides where a payload ends. An oversized line or payload drops the part
 * and sends the reader back to the boundary search.
 */
#include "live/KWMultipartReader.h"

#include <QHash>

#include <cstdlib>
#include <cstring>

namespace {

const QHash<QString, int> &header_table()
{
    static const QHash<QString, int> table = {
        {QStringLiteral("Content-Length"), KWMultipartReader::ContentLength},
        {QStringLiteral("Content-Type"), KWMultipartReader::ContentType},
        {QStringLiteral("KwTextoverlay"), KWMultipartReader::KwTextoverlay},
        {QStringLiteral("KwDrawoverlay"), KWMultipartReader::KwDrawoverlay},
        {QStringLiteral("Timestamp"), KWMultipartReader::Timestamp},
        {QStringLiteral("Frametag"), KWMultipartReader::Frametag},
        {QStringLiteral("Framesize"), KWMultipartReader::Framesize},
        {QStringLiteral("Fps"), KWMultipartReader::Fps},
        {QStringLiteral("Keyframe"), KWMultipartReader::Keyframe},
        {QStringLiteral("Objdetected"), KWMultipartReader::Objdetected},
        {QStringLiteral("Datetime"), KWMultipartReader::Datetime},
    };
    return table;
}

} // namespace

KWMultipartReader::~KWMultipartReader()
{
    std::free(m_body);
}

int KWMultipartReader::header_index(const QString &name)
{
    // Names must match exactly, case included; for an unknown one parse_part_header() skips the
    // line.
    return header_table().value(name, -1);
}

void KWMultipartReader::reset()
{
    m_state = BoundarySearch;
    m_match = 0;
    m_line.clear();
    m_lineBytes = 0;
    m_copied = 0;
    for (QString &value : m_values)
        value.clear();
    m_bodySize = 0;
}

void KWMultipartReader::release()
{
    reset();
    std::free(m_body);
    m_body = nullptr;
    m_bodyCapacity = 0;
}

// Unlike reset(), this keeps the header values. The state is already back at the search when the
// handler runs.
void KWMultipartReader::drop_part(const QString &reason)
{
    m_state = BoundarySearch;
    m_match = 0;
    m_line.clear();
    m_lineBytes = 0;
    m_copied = 0;
    m_bodySize = 0;
    if (m_onDrop)
        m_onDrop(reason);
}

void KWMultipartReader::parse_part_header(const QString &line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const int index = header_index(line.left(colon));
    if (index < 0)
        return;
    QString value = line.mid(colon + 1);
    if (value.startsWith(QLatin1Char(' ')))
        value.remove(0, 1);
    m_values[size_t(index)] = value;
    if (index == ContentLength) {
        // A length of 5 makes m_bodySize 6, newline included. Text that is not a number gives 1, a
        // part with no payload.
        bool ok = false;
        const int count = value.toInt(&ok);
        // 64-bit so that the largest int plus the leading newline stays exact.
        m_bodySize = ok ? int64_t(count) + 1 : 1;
    }
}

void KWMultipartReader::end_headers()
{
    if (m_bodySize > kMaxContentLength + 1) {
        drop_part(QStringLiteral("Content-Length above %1 bytes").arg(kMaxContentLength));
        return;
    }
    // The buffer grows but does not shrink between parts; release() or the destructor frees it.
    if (m_bodyCapacity < m_bodySize) {
        void *grown = std::realloc(m_body, size_t(m_bodySize));
        if (!grown) {
            if (m_onDrop)
                m_onDrop(QStringLiteral("realloc m_byte_array failed for size %1").arg(m_bodySize));
            return;
        }
        m_body = static_cast<uint8_t *>(grown);
        m_bodyCapacity = m_bodySize;
    }
    m_state = Body;
    m_body[0] = '\n';
    m_copied = 1;
}

void KWMultipartReader::feed(const char *data, int64_t length)
{
    if (!data || length <= 0)
        return;
    const char *p = data;
    const char *end = data + length;
    while (p < end) {
        // Asked before each step; stopping leaves the rest of the chunk unread and the state as it
        // is.
        if (stopping())
            return;
        switch (m_state) {
        case BoundarySearch: {
            if (m_match == 0) {
                // Nothing matched yet: jump to the next candidate first byte.
                const void *dash = std::memchr(p, '-', size_t(end - p));
                if (!dash)
                    return;
                p = static_cast<const char *>(dash);
            }
            // m_match outlives the call, so a boundary cut into "--myb" and "oundary" goes on from
            // 5.
            if (*p == kBoundary[m_match]) {
                if (++m_match == kBoundaryLength) {
                    m_state = HeaderLines;
                    m_match = 0;
                    m_line.clear();
                    m_lineBytes = 0;
                    // Zero until this part's own Content-Length arrives, so an old length cannot
                    // end the headers. Apart from the two values cleared below, headers keep the
                    // previous part's text unless this part sends them again.
                    m_bodySize = 0;
                    m_values[Keyframe].clear();
                    m_values[Objdetected].clear();
                }
            } else {
                // The mismatching byte is not tried again as a first byte.
                m_match = 0;
            }
            ++p;
            break;
        }
        case HeaderLines: {
            const void *found = std::memchr(p, '\n', size_t(end - p));
            const char *stop = found ? static_cast<const char *>(found) : end;
            for (const char *q = p; q < stop; ++q) {
                if (*q != '\r')
                    m_line.append(QLatin1Char(*q));
            }
            // The clamp keeps the sum within int for a huge chunk: at most 16384 + 16385. Carriage
            // returns count here though m_line leaves them out.
            m_lineBytes += int(std::min<int64_t>(stop - p, kMaxHeaderLine + 1));
            p = stop;
            if (m_lineBytes > kMaxHeaderLine) {
                drop_part(QStringLiteral("header line longer than %1 bytes").arg(kMaxHeaderLine));
                break;
            }
            // The partial line stays in m_line, and the next chunk continues it.
            if (!found)
                return;
            ++p;
            if (!m_line.isEmpty()) {
                parse_part_header(m_line);
                m_line.clear();
                m_lineBytes = 0;
            } else if (m_bodySize >= 1) {
                // Empty lines before a usable Content-Length are skipped instead of ending the
                // headers.
                end_headers();
            }
            break;
        }
        case Body: {
            if (!m_body || m_bodySize <= 0) {
                m_state = BoundarySearch;
                m_copied = 0;
                break;
            }
            const int64_t wanted = m_bodySize - m_copied;
            const int64_t available = end - p;
            const int64_t count = std::min(wanted, available);
            std::memcpy(m_body + m_copied, p, size_t(count));
            m_copied += count;
            p += count;
            // m_bodySize keeps its value after the handler, until the next boundary or a reset.
            // When it is 1, nothing is left to copy: the part completes without consuming a byte,
            // but only once another byte has arrived to keep the loop running.
            if (m_copied == m_bodySize) {
                if (m_onPart)
                    m_onPart();
                m_state = BoundarySearch;
                m_copied = 0;
            }
            break;
        }
        }
    }
}
