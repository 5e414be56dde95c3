/*
 * Enciphers short texts and reads them back, each direction undoing the other's steps in reverse
 * order. Encrypting compresses the payload if that shortens it, puts a random byte and a CRC-16
 * before it, chains the whole with the key and adds the clear version and flags bytes. Decrypting
 * takes from the flags which steps to undo, and checks integrity before it inflates. The string
 * methods wrap the byte methods in UTF-8 and Base64. An empty result stands for a refused text as
 * well as for an empty one.
 */
#include "app/StreamCipher.h"

#include "app/Log.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtDebug>

#include <zlib.h>

#include <memory>

namespace {

constexpr char kVersion = 3;
constexpr int kShaLength = 20;
// The texts are PINs, URLs and names; nothing enciphered here comes near it.
constexpr quint32 kMaxPlainBytes = 64 * 1024;

// The variant is named outright because the value is stored in the text: writer and reader must
// compute the same one.
quint16 crc16(const QByteArray &data)
{
    return qChecksum(QByteArrayView(data), Qt::ChecksumIso3309);
}

struct InflateEnd
{
    void operator()(z_stream *stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

// The zlib stream after qCompress's 4-byte size, inflated into a buffer of
// the limit's size: what decides is what the data produces, not the size it
// announces (Qt's own reader keeps growing past it). A stream that has not
// ended when the buffer is full is refused. False with the reason otherwise.
bool inflate_capped(const QByteArray &payload, QByteArray *out, QString *reason)
{
    std::unique_ptr<z_stream, InflateEnd> stream;
    {
        // Handed to the smart pointer only once initialised: its deleter calls inflateEnd, which
        // needs a started stream, so a failed start is deleted by hand.
        auto *s = new z_stream{};
        if (inflateInit(s) != Z_OK) {
            delete s;
            *reason = QStringLiteral("inflate could not start");
            return false;
        }
        stream.reset(s);
    }
    QByteArray buffer(qsizetype(kMaxPlainBytes), Qt::Uninitialized);
    stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.constData() + 4));
    stream->avail_in = uInt(payload.size() - 4);
    stream->next_out = reinterpret_cast<Bytef *>(buffer.data());
    stream->avail_out = uInt(buffer.size());
    // One call gets all the input and all the room, so only Z_STREAM_END means the stream was
    // complete.
    const int status = inflate(stream.get(), Z_FINISH);
    if (status == Z_STREAM_END) {
        // avail_out is the room left over: a 500-byte text leaves 65036 of 65536, and the buffer
        // is cut to 500. The output is assigned only after the input was read, which lets the
        // caller pass one array as both.
        buffer.truncate(buffer.size() - qsizetype(stream->avail_out));
        *out = buffer;
        return true;
    }
    if (stream->avail_out == 0 && (status == Z_BUF_ERROR || status == Z_OK))
        *reason = QStringLiteral("inflates past the %1 bytes limit, refused").arg(kMaxPlainBytes);
    else
        *reason = QStringLiteral("not a complete compressed stream (zlib %1)").arg(status);
    return false;
}

} // namespace

StreamCipher::StreamCipher(std::uint64_t key)
    : m_key(key)
{
    split_key();
}

void StreamCipher::split_key()
{
    // Lowest byte first, whatever the machine's byte order: key 0x0102030405060708 gives 0x08 at
    // index 0 and 0x01 at index 7.
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = static_cast<std::uint8_t>((m_key >> (8 * i)) & 0xff);
}

QByteArray StreamCipher::encrypt_to_bytes(const QByteArray &plaintext) const
{
    std::uint8_t flags = 0;
    QByteArray payload = plaintext;
    // Texts past the limit stay uncompressed so they still read back.
    if (m_compressionMode == 0 && plaintext.size() <= qsizetype(kMaxPlainBytes)) {
        const QByteArray compressed = qCompress(plaintext, 9);
        // The compressed form counts qCompress's 4-byte size too, so very short texts usually stay
        // plain; at equal length the plain form is kept.
        if (compressed.size() < plaintext.size()) {
            payload = compressed;
            flags |= FlagCompressed;
        }
    }

    QByteArray inner;
    inner.reserve(payload.size() + 3);
    // The chain carries this byte into all that follows, so one text can give different
    // ciphertexts. It is stored nowhere else; decrypting just drops it.
    inner.append(static_cast<char>(QRandomGenerator::global()->generate() & 0xff));
    if (m_protectionMode == 1) {
        // Taken over the payload as stored, compressed or not, so that the reader can check it
        // before inflating.
        const quint16 crc = crc16(payload);
        inner.append(static_cast<char>(crc >> 8));
        inner.append(static_cast<char>(crc & 0xff));
        flags |= FlagChecksum;
    }
    inner.append(payload);

    // Each byte is mixed with a key byte and the enciphered byte before it. With key bytes 0x11,
    // 0x22 and plain 0xA5, 0x02, the first gives 0xB4 and the second 0x02 ^ 0x22 ^ 0xB4 = 0x94.
    std::uint8_t previous = 0;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const std::uint8_t c = static_cast<std::uint8_t>(inner.at(i)) ^ m_keyBytes[i % 8] ^ previous;
        inner[i] = static_cast<char>(c);
        previous = c;
    }

    QByteArray result;
    result.reserve(inner.size() + 2);
    result.append(kVersion);
    result.append(static_cast<char>(flags));
    result.append(inner);
    return result;
}

QByteArray StreamCipher::decrypt_to_bytes(const QByteArray &ciphertext) const
{
    // Version, flags and random byte are the least a text can have; the reads below rely on it.
    if (ciphertext.size() < 3)
        return {};
    if (ciphertext.at(0) != kVersion) {
        qWarning("Invalid version or not a cyphertext.");
        return {};
    }
    const std::uint8_t flags = static_cast<std::uint8_t>(ciphertext.at(1));

    QByteArray inner = ciphertext.mid(2);
    std::uint8_t previous = 0;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // Kept before the write below replaces it in place: the next step needs the enciphered
        // byte, not the plain one.
        const std::uint8_t c = static_cast<std::uint8_t>(inner.at(i));
        inner[i] = static_cast<char>(c ^ m_keyBytes[i % 8] ^ previous);
        previous = c;
    }
    inner.remove(0, 1); // the random byte

    QByteArray payload;
    if (flags & FlagChecksum) {
        if (inner.size() < 2)
            return {};
        // High byte first, as written: 0x12, 0x34 gives 0x1234. The unsigned casts keep bytes from
        // 0x80 up from being sign-extended.
        const quint16 stored = static_cast<quint16>((static_cast<std::uint8_t>(inner.at(0)) << 8)
                                                    | static_cast<std::uint8_t>(inner.at(1)));
        payload = inner.mid(2);
        if (crc16(payload) != stored)
            return {};
    } else if (flags & FlagHash) {
        if (inner.size() < kShaLength)
            return {};
        const QByteArray stored = inner.left(kShaLength);
        payload = inner.mid(kShaLength);
        if (QCryptographicHash::hash(payload, QCryptographicHash::Sha1) != stored)
            return {};
    } else {
        payload = inner;
    }

    if (flags & FlagCompressed) {
        // The size header comes from outside: one above the limit is refused
        // at once, and the data itself may not inflate past it either.
        if (payload.size() < 4) {
            log("[ERROR] StreamCipher :: decrypt_to_bytes :: compressed payload too short");
            return {};
        }
        // Big-endian, as qCompress writes it: 00 00 01 00 announces 256 bytes. Exactly 65536 still
        // passes.
        const quint32 announced = (quint32(quint8(payload.at(0))) << 24) | (quint32(quint8(payload.at(1))) << 16)
            | (quint32(quint8(payload.at(2))) << 8) | quint32(quint8(payload.at(3)));
        if (announced > kMaxPlainBytes) {
            log(QStringLiteral("[ERROR] StreamCipher :: decrypt_to_bytes :: announced size %1 above the %2 bytes limit, refused")
                    .arg(announced)
                    .arg(kMaxPlainBytes));
            return {};
        }
        QString reason;
        if (!inflate_capped(payload, &payload, &reason)) {
            log("[ERROR] StreamCipher :: decrypt_to_bytes :: compressed payload " + reason);
            return {};
        }
    }
    return payload;
}

QString StreamCipher::encrypt_to_string(const QString &plaintext) const
{
    const QByteArray cipher = encrypt_to_bytes(plaintext.toUtf8());
    if (cipher.isEmpty())
        return {};
    return QString::fromLatin1(cipher.toBase64());
}

QString StreamCipher::decrypt_to_string(const QString &ciphertext) const
{
    // Lenient decoding: blanks and line breaks copied into a file are skipped.
    const QByteArray cipher = QByteArray::fromBase64(ciphertext.toLatin1());
    const QByteArray plain = decrypt_to_bytes(cipher);
    return QString::fromUtf8(plain);
}
