#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The program's one hashing helper, on OpenSSL's EVP interface (Qt's own
// SHA-256 is about half the speed of sha256sum here). Feed it while data is
// written or read, so no file is read twice just to hash it.
class Digest
{
public:
    enum Algorithm { Sha256, Sha1, Md5 };

    explicit Digest(Algorithm algorithm = Sha256);
    ~Digest();
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    // False when OpenSSL could not set up the context (then result() is empty).
    bool isValid() const;

    void add(const char *data, qint64 size);
    void add(const QByteArray &data) { add(data.constData(), data.size()); }

    // The raw digest; the context is reset afterwards for another use.
    QByteArray result();
    // Lower-case hexadecimal digest.
    QString hexResult();

    static QByteArray hash(const QByteArray &data, Algorithm algorithm = Sha256);
    static QString hexHash(const QByteArray &data, Algorithm algorithm = Sha256);

    // Hex digest of a regular file read in large blocks; empty on any read
    // error. `size` receives the bytes read.
    static QString hexFile(const QString &path, Algorithm algorithm = Sha256, qint64 *size = nullptr);

    // Digest texts compare case-insensitively (servers send upper and lower case).
    static bool sameHex(const QString &a, const QString &b);

private:
    struct Context;
    Algorithm m_algorithm;
    std::unique_ptr<Context> m_context;
};
