/*
 * Checks the file cipher and the stream cipher against implementations that share no code with
 * them: the openssl program for files, the reference namespace below for texts. In each pair of
 * slots, the one ending in _data fills a table, and Qt Test runs its partner once per row, which
 * fetches the columns by name. Failing reads give an empty result, just as an empty plaintext
 * does, so many tests also capture the log to tell the two apart.
 */
#include "support/LogCapture.h"
#include "support/OrdinaryRights.h"

#include "app/Encrypt.h"
#include "app/StreamCipher.h"
#include "support/TestRegistry.h"

#include "BuildSecrets.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper alone. The calling test is marked as failed but
// runs on.
void write_all(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// The deployment tools use stock OpenSSL; the files must be theirs too.
bool run_openssl(bool decrypting, const QString &in, const QString &out, const char *keyHex, const char *ivHex)
{
    // Giving -K and -iv in hex makes openssl use them as they are. With a password it would derive
    // the key and put a salt header in front, and the bytes could no longer match.
    QStringList args{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc")};
    if (decrypting)
        args << QStringLiteral("-d");
    args << QStringLiteral("-K") << QString::fromLatin1(keyHex) << QStringLiteral("-iv") << QString::fromLatin1(ivHex)
         << QStringLiteral("-in") << in << QStringLiteral("-out") << out;
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // False as well when openssl cannot be started or needs more than ten seconds. The exit code
    // means something only after a normal exit, so that is asked first.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Independent reference of the stream cipher's byte format, written from the
// format description alone: CRC-16/X-25 bit by bit, the XOR chain, zlib with
// a 4-byte big-endian length in front.
namespace reference {

// Works from the lowest bit up, hence the right shifts and 0x8408, which is the polynomial 0x1021
// with its bits reversed. Empty data never enters the loop and gives 0xffff ^ 0xffff = 0.
quint16 crc16_x25(const QByteArray &data)
{
    quint16 crc = 0xffff;
    for (char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0x8408) : static_cast<quint16>(crc >> 1);
    }
    return static_cast<quint16>(crc ^ 0xffff);
}

// The lowest byte of the key comes first, and the eight bytes repeat. With 0x0102030405060708, i =
// 0 gives 0x08, i = 7 gives 0x01 and i = 8 gives 0x08 again.
quint8 key_byte(quint64 key, int i)
{
    return static_cast<quint8>(key >> (8 * (i % 8)));
}

// Builds version 3, the flags, then the chained part: random byte, checksum if flag 2 is set,
// payload. The other flags are written but not acted on, so a caller must itself compress the
// payload for flag 1 or put the digest in front for flag 4. The checksum therefore covers the
// compressed bytes, not the text.
QByteArray encipher(quint64 key, const QByteArray &payload, quint8 flags, quint8 random)
{
    QByteArray inner;
    inner.append(static_cast<char>(random));
    if (flags & 2) {
        const quint16 crc = crc16_x25(payload);
        inner.append(static_cast<char>(crc >> 8)).append(static_cast<char>(crc & 0xff));
    }
    inner.append(payload);
    // Each byte is mixed with the cipher byte before it, so the random byte in front changes
    // everything after it. With the key 0x0102030405060708, random 7 and no checksum, the first
    // byte is 7 ^ 0x08 ^ 0 = 0x0f, and a following 'f' becomes 0x66 ^ 0x07 ^ 0x0f = 0x6e.
    quint8 prev = 0;
    for (int i = 0; i < inner.size(); ++i) {
        const quint8 c = static_cast<quint8>(inner[i]) ^ key_byte(key, i) ^ prev;
        inner[i] = static_cast<char>(c);
        prev = c;
    }
    // Version and flags stay outside the chain, so a reader can look at them without the key.
    return QByteArray(1, 3) + QByteArray(1, static_cast<char>(flags)) + inner;
}

// Returns the inner string (random byte included) and the flags.
QByteArray unchain(quint64 key, const QByteArray &cipher, quint8 *flags)
{
    *flags = static_cast<quint8>(cipher.at(1));
    QByteArray inner = cipher.mid(2);
    quint8 prev = 0;
    for (int i = 0; i < inner.size(); ++i) {
        // Taken before the place is overwritten: the next byte is chained to this cipher byte, not
        // to the plain one that replaces it.
        const quint8 c = static_cast<quint8>(inner[i]);
        inner[i] = static_cast<char>(c ^ key_byte(key, i) ^ prev);
        prev = c;
    }
    return inner;
}

} // namespace reference

} // namespace

// Covers Encrypt, which keeps a file as AES-256-CBC under a fixed key and IV. Writing gives 1 or
// -1; reading gives the plaintext, or an empty array with error lines in the log.
class TestFileCipher : public QObject
{
    Q_OBJECT
private slots:
    // The sizes sit around the 16-byte block, because padding is where two implementations would
    // differ first.
    void interoperates_with_openssl_both_ways_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one block less one") << QByteArray(15, 'a');
        QTest::newRow("exact block") << QByteArray(16, 'b');
        QTest::newRow("json utf8") << QByteArray(R"({"kwserverlist":[{"name":"Entrepôt","address":"127.0.0.5","port":"443"}]})");
        QByteArray binary;
        // As 7 is odd, i * 7 runs through all 256 byte values, zero included, before it repeats. A
        // reader that stopped at a zero byte would fail here.
        for (int i = 0; i < 5000; ++i)
            binary.append(static_cast<char>(i * 7));
        QTest::newRow("binary 5000") << binary;
    }
    void interoperates_with_openssl_both_ways()
    {
        QFETCH(QByteArray, plain);
        QTemporaryDir dir;
        const QString ours = dir.filePath("ours.bin");
        QCOMPARE(Encrypt().encrypt_to_file(plain, ours), 1);
        // Padding adds 1 to 16 bytes and is there even after a full block: 0 and 15 bytes give 16,
        // 16 give 32, and 5000 give 5008.
        QCOMPARE(QFileInfo(ours).size(), (plain.size() / 16 + 1) * 16);

        const QString theirsPlain = dir.filePath("theirs.txt");
        // One direction at a time: first openssl reads our file, then we read a file made by
        // openssl.
        QVERIFY(run_openssl(true, ours, theirsPlain, BuildSecrets::fileKeyHex, BuildSecrets::fileIvHex));
        QCOMPARE(read_all(theirsPlain), plain);

        const QString source = dir.filePath("source.txt");
        const QString theirs = dir.filePath("theirs.bin");
        write_all(source, plain);
        QVERIFY(run_openssl(false, source, theirs, BuildSecrets::fileKeyHex, BuildSecrets::fileIvHex));
        QCOMPARE(read_all(theirs), read_all(ours)); // no salt, no IV in the file: same bytes
        QCOMPARE(Encrypt().decrypt_file(theirs), plain);
    }

    // Files under the previous key must stay readable, while a write uses the current key alone.
    // openssl makes the old file and later checks the new one with the current key, so Encrypt is
    // not left to confirm itself.
    void reads_files_of_the_previous_key_and_rewrites_them_under_the_current_one()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("plain.json");
        const QString old = dir.filePath("old.kwnfo");
        write_all(source, R"([{"file":"a"}])");
        QVERIFY(run_openssl(false, source, old, BuildSecrets::filePreviousKeyHex, BuildSecrets::filePreviousIvHex));
        ostrel::test::LogCapture logged;
        const QByteArray plain = Encrypt().decrypt_file(old);
        QCOMPARE(plain, QByteArray(R"([{"file":"a"}])"));
        // Reading an old file is normal operation: the result is right and no line may be logged,
        // although the current key does not fit.
        QVERIFY(logged.lines().isEmpty());
        QCOMPARE(Encrypt().encrypt_to_file(plain, old), 1);
        const QString back = dir.filePath("back.json");
        QVERIFY(run_openssl(true, old, back, BuildSecrets::fileKeyHex, BuildSecrets::fileIvHex));
        QCOMPARE(read_all(back), plain);
    }

    // A valid file has at least one block, so zero bytes already count as a failed read. 17 bytes
    // are no multiple of 16. 16 bytes are a whole block, which only the padding check can refuse.
    // A missing file logs two lines, one for the failed open and one for the read that depended on
    // it.
    void bad_files_give_an_empty_plaintext_and_one_error_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("zero bytes") << QByteArray() << true
                                    << QStringList{"[ERROR] Encrypt :: Decrypt file :: read failed"};
        QTest::newRow("not a block multiple") << QByteArray(17, 'x') << true
                                              << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
        QTest::newRow("truncated after one block") << QByteArray(16, '\x55') << true
                                                   << QStringList{"[ERROR] Encrypt :: Decrypt file :: decrypt failed"};
        QTest::newRow("missing") << QByteArray() << false
                                 << QStringList{"[ERROR] Encrypt :: read file :: open failed: ",
                                                "[ERROR] Encrypt :: Decrypt file :: read failed"};
    }
    void bad_files_give_an_empty_plaintext_and_one_error()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("f.bin");
        if (exists)
            write_all(path, content);
        // Starts after the file is written, so that only the reading can add lines.
        ostrel::test::LogCapture logged;
        QCOMPARE(Encrypt().decrypt_file(path), QByteArray());
        const QStringList lines = logged.lines();
        // Comes before the loop: it keeps lines.at(i) in range and also catches an extra line that
        // the loop would not look at.
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(lines.at(i).contains(expected.at(i)), qPrintable(lines.at(i)));
    }

    // The plaintext read back is empty, the same value a failed read gives. The size of 16 and the
    // silent log are what show success.
    void empty_plaintext_is_one_block_and_reads_back_silently()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("empty.bin");
        ostrel::test::LogCapture logged;
        QCOMPARE(Encrypt().encrypt_to_file(QByteArray(), path), 1);
        QCOMPARE(QFileInfo(path).size(), 16);
        QCOMPARE(Encrypt().decrypt_file(path), QByteArray());
        QVERIFY(logged.lines().isEmpty());
    }

    // By default the whole missing path is made, here three levels. With false as the third
    // argument the write gives -1 instead, and not even the topmost folder may appear.
    void writing_creates_missing_folders()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cam1/2026-12-16/deep/hash.json");
        QCOMPARE(Encrypt().encrypt_to_file("[]", path), 1);
        QCOMPARE(Encrypt().decrypt_file(path), QByteArray("[]"));
        // A writer that saw its folder (a journal's, whose disk may be
        // pulled during the write) has it made again nowhere.
        const QString gone = dir.filePath("stick/cam1/2026-12-16/hash.json");
        ostrel::test::LogCapture logged;
        QCOMPARE(Encrypt().encrypt_to_file("[]", gone, false), -1);
        QVERIFY(logged.contains("[ERROR] Encrypt :: write to file :: folder gone: " + QFileInfo(gone).absolutePath()));
        QVERIFY(!QFileInfo::exists(dir.filePath("stick")));
    }

    void failed_write_keeps_the_previous_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("hash.json");
        // Eight characters make one block of 16 bytes, well under the limit of 64 set below. The
        // second write needs 4112 bytes and must break it.
        QCOMPARE(Encrypt().encrypt_to_file("[\"kept\"]", path), 1);
        const QByteArray before = read_all(path);

        // A file size limit makes the write itself fail, as a full disk would.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // The default action of SIGXFSZ ends the process. Once it is ignored, the write returns an
        // error, which is the path to be tested.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered. A process without special rights may raise it again up
        // to the hard limit, but could not undo a lowered hard limit.
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        ostrel::test::LogCapture logged;
        const int result = Encrypt().encrypt_to_file(QByteArray(4096, 'z'), path);
        // Limit and signal handler are put back before the first check, because a failing QCOMPARE
        // leaves the function at once and the limit would then hit the tests that follow.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(result, -1);
        QVERIFY2(logged.contains("[ERROR] Encrypt :: write to file :: write failed: "), qPrintable(logged.lines().join(QLatin1Char('\n'))));
        QCOMPARE(read_all(path), before);
        // Nothing half written may stay beside the kept file, under whatever name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"hash.json"});
    }

    // The new name is synced with its folder: a folder that cannot be opened
    // to sync (no read right on it; the file itself can still be renamed
    // there) fails the write rather than saying it is on disk. Run as a
    // process whose rights are its owner's own: root's are not, so as root
    // the writer runs as an ordinary user who owns the folder.
    void a_folder_that_cannot_be_synced_fails_the_write()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path() + "/day";
        QVERIFY(QDir().mkpath(folder));
        QProcess process;
        if (ostrel::test::runAsOrdinaryUser(process)) {
            // QTemporaryDir makes its folder for the owner alone. The other user needs the search
            // right on it to reach the day folder inside, but no right to list it.
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
            QVERIFY(::chown(QFile::encodeName(folder).constData(), ostrel::test::kOrdinaryUid,
                            ostrel::test::kOrdinaryGid)
                    == 0);
        }
        // Write and search without read: a file can be created and renamed in the folder, but the
        // folder cannot be opened for reading, which syncing it requires.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0300) == 0);
        // Runs on every way out, failed checks included. Without the read right the temporary
        // folder could not be listed and removed at the end.
        const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
        // The writer program has to lie in the same folder as this test program.
        const QString writer = QCoreApplication::applicationDirPath() + "/appdata_journal_writer";
        const QString path = folder + "/hash.json";
        process.start(writer, {"--encrypt", path});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        // The file took its name: only the sync failed.
        QVERIFY2(QFile::exists(path), qPrintable("the writer could not write there: " + process.readAllStandardError()));
        // The writer gives 1 when encrypt_to_file did not return 1. A wrong command line would
        // give 2, so the two cannot be mixed up.
        QCOMPARE(process.exitCode(), 1);
    }

    // A null path is refused with -1 in both directions, and the count of two stands for one log
    // line from each call.
    void invalid_arguments_are_refused()
    {
        ostrel::test::LogCapture logged;
        Encrypt e;
        QCOMPARE(e.write_to_file(nullptr, reinterpret_cast<const unsigned char *>("x"), 1), -1);
        QCOMPARE(e.read_file(nullptr, nullptr), -1);
        QCOMPARE(logged.count("invalid args"), 2);
    }

    // outLength is the number of bytes the caller has room for, and the text must hold exactly
    // twice as many digits. "0aF" has three digits for two bytes and "0a0b" has four for three
    // bytes, so both are refused rather than partly decoded.
    void hex_decoding_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<int>("outLength");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mixed case") << QByteArray("0aFf10") << 3 << true << QByteArray("\x0a\xff\x10", 3);
        QTest::newRow("odd length") << QByteArray("0aF") << 2 << false << QByteArray();
        QTest::newRow("length mismatch") << QByteArray("0a0b") << 3 << false << QByteArray();
        QTest::newRow("not a digit") << QByteArray("0g") << 1 << false << QByteArray();
    }
    void hex_decoding()
    {
        QFETCH(QByteArray, hex);
        QFETCH(int, outLength);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        QByteArray out(outLength, '\0');
        QCOMPARE(Encrypt::hex_to_bytes(hex.constData(), hex.size(), reinterpret_cast<unsigned char *>(out.data()),
                                       out.size()),
                 ok);
        // On refusal only the return value is pinned; what is left in the buffer is not checked.
        if (ok)
            QCOMPARE(out, bytes);
    }
};

// Covers StreamCipher, whose texts are base64 of version, flags and a chained part. Flag 1 means
// compressed, 2 a checksum, 4 a SHA-1 digest. The writer is seen to use 2 and 3, while the reader
// must take the other combinations too.
class TestStreamCipher : public QObject
{
    Q_OBJECT
private slots:
    void checksum_is_crc16_x25()
    {
        // 0x906E is the published check value of this CRC. It ties the reference to the standard
        // before the other tests rely on it, and shows that Qt's function computes the same.
        QCOMPARE(reference::crc16_x25("123456789"), quint16(0x906E));
        QCOMPARE(qChecksum(QByteArrayView("123456789"), Qt::ChecksumIso3309), quint16(0x906E));
    }

    // The flags column holds what the writer must choose: 2 for the checksum alone, 3 when it also
    // compresses, as it does for 600 equal letters.
    void round_trips_against_the_reference_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<quint8>("flags");
        QTest::newRow("empty") << QString() << quint8(2);
        QTest::newRow("pin") << QStringLiteral("AbC") << quint8(2);
        QTest::newRow("url") << QStringLiteral("https://127.0.0.7:8443/index.php") << quint8(2);
        QTest::newRow("accents") << QStringLiteral("Caméra entrée — nuit") << quint8(2);
        QTest::newRow("repetitive") << QString(600, QLatin1Char('a')) << quint8(3);
    }
    void round_trips_against_the_reference()
    {
        QFETCH(QString, plain);
        QFETCH(quint8, flags);
        const quint64 key = BuildSecrets::streamKeyDeployment;
        StreamCipher cipher(key);

        // Ours deciphered by the reference.
        const QString text = cipher.encrypt_to_string(plain);
        const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
        QCOMPARE(bytes.at(0), char(3));
        quint8 gotFlags = 0;
        const QByteArray inner = reference::unchain(key, bytes, &gotFlags);
        QCOMPARE(gotFlags, flags);
        // Skips the random byte and the two checksum bytes. The checksum is stored high byte first
        // and is checked before unpacking, since it covers the payload as stored.
        QByteArray payload = inner.mid(3);
        const quint16 crc = static_cast<quint16>((quint8(inner.at(1)) << 8) | quint8(inner.at(2)));
        QCOMPARE(crc, reference::crc16_x25(payload));
        if (flags & 1)
            payload = qUncompress(payload);
        QCOMPARE(QString::fromUtf8(payload), plain);

        // The reference's text deciphered by ours, uncompressed and compressed.
        const QByteArray utf8 = plain.toUtf8();
        // The reader must drop the random byte whatever it is, so both ends of its range are
        // tried. In the second comparison the payload is compressed before the reference adds its
        // checksum.
        for (quint8 random : {quint8(0), quint8(0x9c), quint8(0xff)}) {
            QCOMPARE(cipher.decrypt_to_string(QString::fromLatin1(reference::encipher(key, utf8, 2, random).toBase64())), plain);
            QCOMPARE(cipher.decrypt_to_string(QString::fromLatin1(reference::encipher(key, qCompress(utf8, 9), 3, random).toBase64())), plain);
        }
    }

    void empty_plaintext_is_five_bytes()
    {
        StreamCipher cipher(BuildSecrets::streamKeyFavorites);
        const QString text = cipher.encrypt_to_string(QString());
        // Version, flags, random byte and two checksum bytes make five, which base64 turns into
        // eight characters, padding included.
        QCOMPARE(text.size(), 8);
        const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
        QCOMPARE(bytes.size(), 5);
        QCOMPARE(bytes.at(1), char(2));
        QCOMPARE(cipher.decrypt_to_string(text), QString());
    }

    void readers_accept_every_flag_combination()
    {
        // Eight different key bytes, so that taking them in the wrong order cannot go unnoticed.
        const quint64 key = 0x0102030405060708ull;
        StreamCipher cipher(key);
        const QByteArray plain("flags");
        // No protection at all.
        QCOMPARE(cipher.decrypt_to_bytes(reference::encipher(key, plain, 0, 7)), plain);
        // SHA-1 digest instead of the checksum.
        const QByteArray digest = QCryptographicHash::hash(plain, QCryptographicHash::Sha1);
        // The reference knows no digest, so the 20 bytes are put in front of the payload here and
        // are chained with it. The next line keeps this digest but changes the data, and nothing
        // may come back.
        QCOMPARE(cipher.decrypt_to_bytes(reference::encipher(key, digest + plain, 4, 7)), plain);
        QCOMPARE(cipher.decrypt_to_bytes(reference::encipher(key, digest + "other", 4, 7)), QByteArray());
        // Both: only the checksum counts.
        QCOMPARE(cipher.decrypt_to_bytes(reference::encipher(key, plain, 6, 7)), plain);
    }

    void two_encipherings_differ_but_read_the_same()
    {
        StreamCipher cipher(BuildSecrets::streamKeyDeployment);
        QSet<QString> texts;
        for (int i = 0; i < 8; ++i) {
            const QString text = cipher.encrypt_to_string(QStringLiteral("1234"));
            texts.insert(text);
            QCOMPARE(cipher.decrypt_to_string(text), QStringLiteral("1234"));
        }
        // One random byte allows only 256 different texts, so two of the eight may well be equal.
        // Asking for eight distinct ones would fail now and then.
        QVERIFY(texts.size() > 1);
    }

    // The warns column marks texts whose first byte is not version 3. "AwI=" is 03 02, a good
    // header with nothing behind it. The garbage still decodes to some bytes, because characters
    // outside the alphabet are skipped, and its first byte is a wrong version.
    void bad_texts_give_empty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warns");
        StreamCipher deployment(BuildSecrets::streamKeyDeployment);
        StreamCipher favorites(BuildSecrets::streamKeyFavorites);
        QTest::newRow("other key") << favorites.encrypt_to_string(QStringLiteral("secret pin")) << false;
        QTest::newRow("too short") << QStringLiteral("AwI=") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("wrong version") << QString::fromLatin1(QByteArray("\x04\x02\x00\x00\x00", 5).toBase64()) << true;
        QString damaged = deployment.encrypt_to_string(QStringLiteral("a longer text to damage"));
        // Characters 8 to 11 carry bytes 6 to 8, and the payload starts at byte 5, so this damages
        // the payload and leaves the header whole. The checksum has to notice. The choice of
        // letter makes sure that the character really changes.
        damaged[10] = damaged[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QTest::newRow("damaged") << damaged << false;
        QTest::newRow("garbage") << QStringLiteral("%%%not base64 at all%%%") << true;
    }
    void bad_texts_give_empty()
    {
        QFETCH(QString, text);
        QFETCH(bool, warns);
        StreamCipher cipher(BuildSecrets::streamKeyDeployment);
        // Qt Test also fails the row when an announced message does not come, so this demands the
        // warning as well as hiding it.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QCOMPARE(cipher.decrypt_to_string(text), QString());
    }

    // The 4-byte size in front of compressed data comes from the text: a
    // forged one must be refused before anything is reserved for it.
    void announced_size_above_the_limit_is_refused_data()
    {
        // The limit is 65536 bytes. That value is accepted although the data gives only 3 bytes:
        // the announced size is held against the limit, not against the result. The last row would
        // be -1 if it were read as a signed number.
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<bool>("refused");
        QTest::newRow("true size") << quint32(3) << false;
        QTest::newRow("at the limit") << quint32(64 * 1024) << false;
        QTest::newRow("just above") << quint32(64 * 1024 + 1) << true;
        QTest::newRow("two gigabytes") << quint32(0x7ffffff0) << true;
        QTest::newRow("all ones") << quint32(0xffffffff) << true;
    }
    void announced_size_above_the_limit_is_refused()
    {
        QFETCH(quint32, announced);
        QFETCH(bool, refused);
        const quint64 key = BuildSecrets::streamKeyDeployment;
        // qCompress puts the length in front as four bytes, high byte first; 65537 becomes 00 01
        // 00 01. They are replaced before enciphering, so the checksum fits the forged size and
        // cannot be the reason for the refusal.
        QByteArray payload = qCompress(QByteArray("abc"), 9);
        payload[0] = char(announced >> 24);
        payload[1] = char(announced >> 16);
        payload[2] = char(announced >> 8);
        payload[3] = char(announced);
        ostrel::test::LogCapture logged;
        const QByteArray plain = StreamCipher(key).decrypt_to_bytes(reference::encipher(key, payload, 3, 7));
        QCOMPARE(plain, refused ? QByteArray() : QByteArray("abc"));
        QCOMPARE(logged.contains("[ERROR] StreamCipher :: decrypt_to_bytes :: announced size"), refused);
    }

    // What the compressed data produces decides, whatever its header says:
    // a few hundred bytes of text must not become megabytes in memory.
    void compressed_data_is_bounded_by_what_it_inflates_to_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("plain");
        const QByteArray limit(64 * 1024, 'z');
        // Takes the compressed data by value, so each row changes its own copy. The zlib stream
        // behind the four bytes stays intact.
        const auto announcing = [](QByteArray compressed, quint32 announced) {
            compressed[0] = char(announced >> 24);
            compressed[1] = char(announced >> 16);
            compressed[2] = char(announced >> 8);
            compressed[3] = char(announced);
            return compressed;
        };
        QTest::newRow("exactly the limit") << qCompress(limit, 9) << limit;
        // 65537 bytes that announce 65536: the header passes, and only counting while inflating
        // shows the one byte too many.
        QTest::newRow("one byte past the limit") << announcing(qCompress(limit + 'z', 9), 64 * 1024) << QByteArray();
        QTest::newRow("16 MiB announcing 3 bytes") << announcing(qCompress(QByteArray(16 << 20, '\0'), 9), 3)
                                                   << QByteArray();
        QTest::newRow("16 MiB announcing the limit")
            << announcing(qCompress(QByteArray(16 << 20, 'a'), 9), 64 * 1024) << QByteArray();
        // The header announces the true, allowed size, but the stream ends early. What had been
        // inflated up to there must not be handed out.
        QTest::newRow("cut short") << qCompress(limit, 9).left(40) << QByteArray();
        // The lengths 9 and 4 are given because the literals contain zero bytes, at which
        // QByteArray would otherwise stop.
        QTest::newRow("not zlib at all") << QByteArray("\0\0\0\x05hello", 9) << QByteArray();
        QTest::newRow("size only") << QByteArray("\0\0\0\0", 4) << QByteArray();
    }
    void compressed_data_is_bounded_by_what_it_inflates_to()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, plain);
        const quint64 key = BuildSecrets::streamKeyFavorites;
        ostrel::test::LogCapture logged;
        QCOMPARE(StreamCipher(key).decrypt_to_bytes(reference::encipher(key, payload, 3, 7)), plain);
        // A refused payload must log exactly one such line, and the accepted one none.
        QCOMPARE(logged.lines().filter("[ERROR] StreamCipher :: decrypt_to_bytes :: compressed payload").size(),
                 plain.isEmpty() ? 1 : 0);
    }

    // 70000 letters would shrink well, but the reader refuses anything that inflates past 65536
    // bytes. Above the limit the writer must therefore leave the text uncompressed, with flag 2,
    // or it could not be read back.
    void texts_above_the_limit_are_stored_uncompressed_and_read_back()
    {
        StreamCipher cipher(BuildSecrets::streamKeyFavorites);
        const QString plain(70000, QLatin1Char('a'));
        const QString text = cipher.encrypt_to_string(plain);
        QCOMPARE(QByteArray::fromBase64(text.toLatin1()).at(1), char(2));
        QCOMPARE(cipher.decrypt_to_string(text), plain);
    }

    void blanks_and_line_breaks_inside_base64_are_skipped()
    {
        StreamCipher cipher(BuildSecrets::streamKeyDeployment);
        QString text = cipher.encrypt_to_string(QStringLiteral("https://127.0.0.3/page"));
        text.insert(4, QLatin1Char('\n'));
        // Counted after the first insertion, so this is position 8 of the original text. Both
        // blanks fall between groups of four characters.
        text.insert(9, QLatin1Char(' '));
        QCOMPARE(cipher.decrypt_to_string(text), QStringLiteral("https://127.0.0.3/page"));
    }
};

// The .moc include below has to stay: classes with Q_OBJECT defined in a .cpp need their generated
// code compiled in the same file.
OSTREL_TEST(TestFileCipher)
OSTREL_TEST(TestStreamCipher)
#include "tst_ciphers.moc"
