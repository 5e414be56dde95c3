#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

// Reads the kwdata multipart body: "--myboundary", header lines, an empty
// line after "Content-Length", then exactly that many payload bytes. Bytes
// arrive in chunks of any size; a part cut between chunks is completed by
// the next chunk. A new transfer starts from reset(): the rest of a part cut
// by a broken transfer never comes.
class KWMultipartReader
{
public:
    enum HeaderIndex {
        ContentLength = 0,
        ContentType,
        KwTextoverlay,
        KwDrawoverlay,
        Timestamp,
        Frametag,
        Framesize,
        Fps,
        Keyframe,
        Objdetected,
        Datetime,
        HeaderCount
    };
    enum State { BoundarySearch = 0, HeaderLines = 1, Body = 2 };

    // A header line or a payload past these is not a camera frame: the part
    // is dropped and the reader looks for the next boundary.
    static constexpr int kMaxHeaderLine = 16 * 1024;
    static constexpr int64_t kMaxContentLength = 64 * 1024 * 1024;
    static constexpr const char kBoundary[] = "--myboundary";
    static constexpr int kBoundaryLength = 12;

    KWMultipartReader() = default;
    ~KWMultipartReader();
    KWMultipartReader(const KWMultipartReader &) = delete;
    KWMultipartReader &operator=(const KWMultipartReader &) = delete;

    // Called once per complete part; body() then holds body_size() bytes:
    // a newline followed by the payload.
    using PartHandler = std::function<void()>;
    using StopCheck = std::function<bool()>;
    // Reasons a part is thrown away, for the caller's log.
    using DropHandler = std::function<void(const QString &reason)>;

    void set_part_handler(PartHandler handler) { m_onPart = std::move(handler); }
    void set_drop_handler(DropHandler handler) { m_onDrop = std::move(handler); }
    void set_stop_check(StopCheck check) { m_stopCheck = std::move(check); }

    void feed(const char *data, int64_t length);

    // Back to boundary search with every header value cleared.
    void reset();
    // Frees the body buffer as well as resetting.
    void release();

    const QString &value(int index) const { return m_values[size_t(index)]; }
    void set_value(int index, const QString &text) { m_values[size_t(index)] = text; }

    const uint8_t *body() const { return m_body; }
    int64_t body_size() const { return m_bodySize; }
    int64_t body_capacity() const { return m_bodyCapacity; }
    int state() const { return m_state; }

    static int header_index(const QString &name);

private:
    void parse_part_header(const QString &line);
    void end_headers();
    void drop_part(const QString &reason);
    bool stopping() const { return m_stopCheck && m_stopCheck(); }

    PartHandler m_onPart;
    DropHandler m_onDrop;
    StopCheck m_stopCheck;

    int m_state = BoundarySearch;
    int m_match = 0;
    QString m_line;
    int m_lineBytes = 0;
    std::array<QString, HeaderCount> m_values;
    int64_t m_bodySize = 0;
    int64_t m_copied = 0;
    uint8_t *m_body = nullptr;
    int64_t m_bodyCapacity = 0;
};
