/*
 * Computes SHA-256, SHA-1 or MD5 digests, with one OpenSSL context per object. The constructor
 * prepares the context, add() feeds it, and result() closes the digest and prepares the context
 * for the next one. A ready flag links these steps: once a set-up or an update fails it stays
 * false, later input is ignored and the result is empty. The static helpers run the same cycle
 * over a byte array or a whole file.
 */
#include "app/Digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

struct Digest::Context
{
    struct Deleter
    {
        void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> ctx{EVP_MD_CTX_new()};
    bool ready = false;
};

namespace {
const EVP_MD *evp_md(Digest::Algorithm algorithm)
{
    switch (algorithm) {
    case Digest::Sha1:
        return EVP_sha1();
    case Digest::Md5:
        return EVP_md5();
    case Digest::Sha256:
        break;
    }
    return EVP_sha256();
}
} // namespace

Digest::Digest(Algorithm algorithm)
    : m_algorithm(algorithm), m_context(std::make_unique<Context>())
{
    if (m_context->ctx)
        m_context->ready = EVP_DigestInit_ex(m_context->ctx.get(), evp_md(m_algorithm), nullptr) == 1;
}

Digest::~Digest() = default;

bool Digest::isValid() const
{
    return m_context->ready;
}

void Digest::add(const char *data, qint64 size)
{
    if (m_context->ready && size > 0)
        m_context->ready = EVP_DigestUpdate(m_context->ctx.get(), data, size_t(size)) == 1;
}

QByteArray Digest::result()
{
    // With nothing added, a ready context still gives the digest of empty input, so an empty array
    // means failure.
    if (!m_context->ready)
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_DigestFinal_ex(m_context->ctx.get(), out, &length) == 1;
    // A finalised context takes no more data until it is initialised again.
    m_context->ready = EVP_DigestInit_ex(m_context->ctx.get(), evp_md(m_algorithm), nullptr) == 1;
    if (!ok)
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QString Digest::hexResult()
{
    return QString::fromLatin1(result().toHex());
}

QByteArray Digest::hash(const QByteArray &data, Algorithm algorithm)
{
    Digest d(algorithm);
    d.add(data);
    return d.result();
}

QString Digest::hexHash(const QByteArray &data, Algorithm algorithm)
{
    return QString::fromLatin1(hash(data, algorithm).toHex());
}

QString Digest::hexFile(const QString &path, Algorithm algorithm, qint64 *size)
{
    // Zeroed first and set only after the last read, so the failure returns leave 0.
    if (size)
        *size = 0;
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    // open() also succeeds on folders and devices; only regular files go on to the read loop.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Large reads: hashing is memory-bound, small reads make it syscall-bound.
    constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    Digest d(algorithm);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kBlock);
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        d.add(buffer.get(), n);
        total += n;
    }
    ::close(fd);
    if (size)
        *size = total;
    return d.hexResult();
}

bool Digest::sameHex(const QString &a, const QString &b)
{
    // An empty `a` is refused, so two failed digests do not count as equal.
    return !a.isEmpty() && a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}
