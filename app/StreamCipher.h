#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Short-text cipher under a 64-bit key: a keyed XOR chain started by a
// random byte, with a CRC-16 of the payload and optional zlib compression,
// carried as Base64. Lines of the deployment files and the enciphered
// favourite values use it; every build and deployment tool sharing a key
// reads the others' texts, so the byte layout below is a file format.
//
//   byte 0  version, 3
//   byte 1  flags (not enciphered): 1 compressed, 2 CRC-16 present, 4 SHA-1 present
//   byte 2… chained: random byte, integrity value, payload
class StreamCipher
{
public:
    enum Flag : std::uint8_t {
        FlagCompressed = 0x01,
        FlagChecksum = 0x02,
        FlagHash = 0x04,
    };

    explicit StreamCipher(std::uint64_t key);

    QString encrypt_to_string(const QString &plaintext) const;
    QString decrypt_to_string(const QString &ciphertext) const;
    QByteArray encrypt_to_bytes(const QByteArray &plaintext) const;
    QByteArray decrypt_to_bytes(const QByteArray &ciphertext) const;

private:
    void split_key();

    std::uint64_t m_key;
    std::uint8_t m_keyBytes[8] = {};
    int m_compressionMode = 0; // automatic: only when the payload gets shorter
    int m_protectionMode = 1;  // checksum
};
