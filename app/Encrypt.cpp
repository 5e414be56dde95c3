/*
 * Keeps files enciphered on disk with AES-256-CBC, under a key and IV built into the program.
 * Writing enciphers the plaintext into a wiped work buffer, then replaces the target through a
 * temporary file and a rename. Reading loads the whole file and tries the current key, then the
 * previous one if that fails. Since writing uses the current key alone, a file under the previous
 * key changes over when it is next saved. Failures are logged and come back as -1 or an empty
 * array.
 */
#include "app/Encrypt.h"

#include "app/Log.h"
#include "app/OwnerOnlyFile.h"

#include "BuildSecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CipherCtxDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// A work buffer that never leaves plaintext behind in freed memory.
class WipedBuffer
{
public:
    // nothrow turns a failed allocation into a null buffer, which callers must test through
    // operator bool before using get().
    explicit WipedBuffer(std::size_t size)
        : m_data(new (std::nothrow) unsigned char[size]), m_size(size) {}
    ~WipedBuffer()
    {
        // Runs before the member frees the memory. OPENSSL_cleanse is used because a plain memset
        // just before a free may be optimised away.
        if (m_data)
            OPENSSL_cleanse(m_data.get(), m_size);
    }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;

    unsigned char *get() const { return m_data.get(); }
    explicit operator bool() const { return m_data != nullptr; }

private:
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_size;
};

// Key material on the stack, wiped when the scope ends.
struct KeyPair
{
    unsigned char key[Encrypt::kKeyLength];
    unsigned char iv[Encrypt::kIvLength];
    ~KeyPair()
    {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
};

// Gives 0 to 15, or -1 for anything that is not a hex digit: 'c' is 'c' - 'a' + 10 = 12.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Shared by encrypt() and decrypt(). `out` must have room for in_length plus one cipher block.
// Returns the bytes written or -1; 0 is a valid result when the deciphered text is empty, so
// callers test for less than zero.
int run_cipher(bool encrypting, const unsigned char *in, int in_length, const unsigned char *key,
               const unsigned char *iv, unsigned char *out)
{
    if (!in || in_length < 0 || !key || !iv || !out)
        return -1;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return -1;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) != 1)
        return -1;
    int updated = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &updated, in, in_length) != 1)
        return -1;
    int finished = 0;
    // When enciphering, this writes the last, padded block. When deciphering, it checks the
    // padding, which is where a wrong key normally shows up as a failure.
    if (EVP_CipherFinal_ex(ctx.get(), out + updated, &finished) != 1)
        return -1;
    // Enciphering 20 bytes gives 16 from the update and 16 from the final step, so 32. An exact 16
    // also gives 32, because padding is always added.
    return updated + finished;
}

} // namespace

int Encrypt::encrypt(const unsigned char *in, int in_length, const unsigned char *key,
                     const unsigned char *iv, unsigned char *out) const
{
    return run_cipher(true, in, in_length, key, iv, out);
}

int Encrypt::decrypt(const unsigned char *in, int in_length, const unsigned char *key,
                     const unsigned char *iv, unsigned char *out) const
{
    return run_cipher(false, in, in_length, key, iv, out);
}

bool Encrypt::hex_to_bytes(const char *hex, std::size_t hex_length, unsigned char *out,
                           std::size_t out_length)
{
    // Two digits make one byte, so the text must fill `out` exactly; shorter or longer text is
    // refused before anything is written.
    if (!hex || !out || hex_length % 2 != 0 || hex_length != out_length * 2)
        return false;
    for (std::size_t i = 0; i < out_length; ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        // Tested before the shift, since -1 would otherwise be mixed into the byte. Bytes decoded
        // before the bad digit stay in `out`.
        if (high < 0 || low < 0)
            return false;
        // For "3f", high is 3 and low is 15: (3 << 4) | 15 = 63.
        out[i] = static_cast<unsigned char>((high << 4) | low);
    }
    return true;
}

void Encrypt::current_key(unsigned char key[kKeyLength], unsigned char iv[kIvLength]) const
{
    // The build checks both settings for length and digits, so decoding
    // cannot fail here; clear the outputs anyway rather than leave garbage.
    if (!hex_to_bytes(BuildSecrets::fileKeyHex, std::strlen(BuildSecrets::fileKeyHex), key, kKeyLength))
        std::memset(key, 0, kKeyLength);
    if (!hex_to_bytes(BuildSecrets::fileIvHex, std::strlen(BuildSecrets::fileIvHex), iv, kIvLength))
        std::memset(iv, 0, kIvLength);
}

// False when either previous setting has the wrong length or a bad digit; decrypt_file() then has
// no second key to try. The outputs may be partly filled in that case and must not be used.
bool Encrypt::legacy_key(unsigned char key[kKeyLength], unsigned char iv[kIvLength]) const
{
    return hex_to_bytes(BuildSecrets::filePreviousKeyHex, std::strlen(BuildSecrets::filePreviousKeyHex),
                        key, kKeyLength)
        && hex_to_bytes(BuildSecrets::filePreviousIvHex, std::strlen(BuildSecrets::filePreviousIvHex),
                        iv, kIvLength);
}

// Returns the file's size with its content in `buffer`, 0 for an empty file, or -1 on error.
// `buffer` is replaced only on full success.
int Encrypt::read_file(const char *path, std::unique_ptr<unsigned char[]> *buffer) const
{
    if (!path || !buffer) {
        log("[ERROR] Encrypt :: read file :: invalid args");
        return -1;
    }
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] Encrypt :: read file :: open failed: ") + file.errorString());
        return -1;
    }
    const qint64 size = file.size();
    if (size <= 0)
        return 0;
    // The work buffers add one cipher block to the size, all in int.
    if (size > INT_MAX - kBlockLength) {
        log("[ERROR] Encrypt :: read file :: file too large");
        return -1;
    }
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
    if (!data) {
        log("[ERROR] Encrypt :: read file :: memory allocation failed");
        return -1;
    }
    qint64 done = 0;
    // One read may return less than asked, so reading goes on until the size taken at the start is
    // reached. A file that shrinks meanwhile ends the loop early and is reported as incomplete.
    while (done < size) {
        const qint64 n = file.read(reinterpret_cast<char *>(data.get()) + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done < size) {
        log("[ERROR] Encrypt :: read file :: incomplete read");
        return -1;
    }
    *buffer = std::move(data);
    return static_cast<int>(size);
}

// Returns 1 on success, not a byte count, and -1 on failure. Empty data is refused, so this cannot
// be used to empty a file.
int Encrypt::write_to_file(const char *path, const unsigned char *data, int length, bool make_folders) const
{
    if (!path || !*path || !data || length <= 0) {
        log("[ERROR] Encrypt :: write to file :: invalid args");
        return -1;
    }
    const QString target = QFile::decodeName(path);
    const QString folder = QFileInfo(target).absolutePath();
    // Without make_folders a missing folder is an error, so a write cannot bring back a folder
    // that has been removed.
    if (!QDir(folder).exists() && (!make_folders || !QDir().mkpath(folder))) {
        log(QStringLiteral("[ERROR] Encrypt :: write to file :: ")
            + (make_folders ? QStringLiteral("cannot create directory: ") : QStringLiteral("folder gone: ")) + folder);
        return -1;
    }
    // A temporary file of the same folder renamed over the target: a full
    // disk or a crash mid-write never leaves an emptied or partial journal.
    // Hidden, so one left by a crash is never taken for a recording of the
    // day. Plain POSIX calls, because every short write must count as a failure.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(target).fileName()) + ".tmp-XXXXXX";
    // mkstemp replaces the X's in place, so from here `temporary` holds the real name that the
    // unlink and rename calls need.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        log(QStringLiteral("[ERROR] Encrypt :: write to file :: open failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    const auto fail = [&](const char *what) {
        // Saved first, because close and unlink can change errno before it is logged.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        log(QStringLiteral("[ERROR] Encrypt :: write to file :: ") + QLatin1String(what)
            + QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    };
    // What is enciphered here is for this user only: a new file is
    // owner-only, and one an earlier version left readable by others is
    // tightened when rewritten.
    OwnerOnlyFile::make_open_file_private(fd);
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; EIO gives the log a meaningful reason.
            if (n == 0)
                errno = EIO;
            return fail("write failed: ");
        }
        done += static_cast<int>(n);
    }
    // The data must reach the disk before the rename, or a power cut could leave the new name on
    // incomplete content.
    if (::fsync(fd) != 0)
        return fail("write failed: ");
    // Does not go through fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        log(QStringLiteral("[ERROR] Encrypt :: write to file :: write failed: ") + QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    }
    // The temporary file is in the target's folder, so this stays on one file system and readers
    // see either the old file or the new one.
    if (::rename(temporary.constData(), path) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        log(QStringLiteral("[ERROR] Encrypt :: write to file :: write failed: ") + QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    }
    // The new name on disk too: after a power cut the folder could still
    // name the older file, the new one's data lost with its name.
    const int folder_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file system that cannot sync a folder says so with EINVAL.
    if (folder_fd < 0 || (::fsync(folder_fd) != 0 && errno != EINVAL)) {
        const int error = errno;
        if (folder_fd >= 0)
            ::close(folder_fd);
        log(QStringLiteral("[ERROR] Encrypt :: write to file :: folder sync failed: ") + folder + QStringLiteral(" : ")
            + QString::fromLocal8Bit(std::strerror(error)));
        // The rename has already happened, so this -1 means the new file is in place but may not
        // survive a power cut.
        return -1;
    }
    ::close(folder_fd);
    return 1;
}

// Returns the plaintext, or an empty array on failure. An empty plaintext gives an empty array
// too; only the failure is logged.
QByteArray Encrypt::decrypt_file(const char *path) const
{
    std::unique_ptr<unsigned char[]> input;
    const int size = read_file(path, &input);
    // An empty file counts as a failed read here: even empty plaintext enciphers to one full
    // block.
    if (size <= 0 || !input) {
        log("[ERROR] Encrypt :: Decrypt file :: read failed");
        return {};
    }
    WipedBuffer work(static_cast<std::size_t>(size) + kBlockLength);
    if (!work) {
        log("[ERROR] Encrypt :: Decrypt file :: alloc failed");
        return {};
    }
    int plain = -1;
    {
        // The inner scope wipes the key as soon as the attempt ends, before the other one is
        // loaded.
        KeyPair current;
        current_key(current.key, current.iv);
        plain = decrypt(input.get(), size, current.key, current.iv, work.get());
    }
    // The second attempt writes from the start of `work` again, over whatever the failed one left
    // there.
    if (plain < 0) {
        KeyPair previous;
        if (legacy_key(previous.key, previous.iv))
            plain = decrypt(input.get(), size, previous.key, previous.iv, work.get());
    }
    if (plain < 0) {
        log("[ERROR] Encrypt :: Decrypt file :: decrypt failed");
        return {};
    }
    // Copies the text out before `work` is wiped on return.
    return QByteArray(reinterpret_cast<const char *>(work.get()), plain);
}

QByteArray Encrypt::decrypt_file(const QString &path) const
{
    // The encoded name is a temporary that lives until the call returns, so the pointer stays
    // valid throughout.
    return decrypt_file(QFile::encodeName(path).constData());
}

int Encrypt::encrypt_to_file(const QByteArray &plaintext, const char *path, bool make_folders) const
{
    // Padding adds between 1 and 16 bytes, so one extra block is always enough.
    WipedBuffer work(static_cast<std::size_t>(plaintext.size()) + kBlockLength);
    if (!work) {
        log("[ERROR] Encrypt :: Encrypt to file :: alloc failed");
        return -1;
    }
    int cipher = -1;
    {
        KeyPair current;
        current_key(current.key, current.iv);
        cipher = encrypt(reinterpret_cast<const unsigned char *>(plaintext.constData()),
                         static_cast<int>(plaintext.size()), current.key, current.iv, work.get());
    }
    if (cipher < 0) {
        log("[ERROR] Encrypt :: Encrypt to file :: encrypt failed");
        return -1;
    }
    // The target is touched only from here on; a failed allocation or encipherment leaves the
    // existing file as it was.
    return write_to_file(path, work.get(), cipher, make_folders);
}

int Encrypt::encrypt_to_file(const QByteArray &plaintext, const QString &path, bool make_folders) const
{
    return encrypt_to_file(plaintext, QFile::encodeName(path).constData(), make_folders);
}
