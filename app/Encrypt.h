#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Whole-file AES-256-CBC cipher of the small JSON files kept on disk
// (deployment configuration, download hash journals, recording index and
// tag files). The file is the bare ciphertext with PKCS#7 padding: no
// header, no IV, so the same plaintext always gives the same file and the
// deployment tools can produce it with any AES implementation.
//
// Stateless and copyable; safe to use from any thread. Paths are given in
// the local 8-bit encoding (QFile::encodeName); QString overloads do that.
class Encrypt
{
public:
    static constexpr int kKeyLength = 32;
    static constexpr int kIvLength = 16;
    static constexpr int kBlockLength = 16;

    // Plaintext of the file, or empty on any failure (current key first,
    // then the previous one so that files of earlier versions stay readable).
    QByteArray decrypt_file(const char *path) const;
    QByteArray decrypt_file(const QString &path) const;

    // 1 when the file holds the ciphertext of plaintext under the current
    // key, -1 on failure. The file is replaced atomically: a failed write
    // leaves the previous content in place. Without `make_folders`, a folder
    // gone since the caller saw it (a disk pulled) fails the write instead
    // of being made again elsewhere.
    int encrypt_to_file(const QByteArray &plaintext, const char *path, bool make_folders = true) const;
    int encrypt_to_file(const QByteArray &plaintext, const QString &path, bool make_folders = true) const;

    // One pass over a buffer; out must hold in_length + kBlockLength bytes.
    // Return the number of bytes written to out, or -1.
    int encrypt(const unsigned char *in, int in_length, const unsigned char *key,
                const unsigned char *iv, unsigned char *out) const;
    int decrypt(const unsigned char *in, int in_length, const unsigned char *key,
                const unsigned char *iv, unsigned char *out) const;

    // Size of the file with the whole content handed over in *buffer,
    // 0 for an empty file (no buffer), -1 on failure.
    int read_file(const char *path, std::unique_ptr<unsigned char[]> *buffer) const;
    // 1 or -1. Creates the missing folders (unless told not to); writes
    // through a temporary file of the same folder renamed over the target.
    int write_to_file(const char *path, const unsigned char *data, int length, bool make_folders = true) const;

    static bool hex_to_bytes(const char *hex, std::size_t hex_length, unsigned char *out,
                             std::size_t out_length);

    void current_key(unsigned char key[kKeyLength], unsigned char iv[kIvLength]) const;
    bool legacy_key(unsigned char key[kKeyLength], unsigned char iv[kIvLength]) const;
};
