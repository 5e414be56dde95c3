#pragma once

#include <QFuture>
#include <QIODevice>

#include <memory>

class KW_RecordImport;

// A record-import body as the network access manager reads it: every byte
// up to the "sha" field's value at once, the rest once the digest is
// written in (its future finished). The digest is worked out on a pool
// thread while the start of the body goes out, so its cost is no longer
// waited for before the post.
//
// Lives in the thread that posts; the request's reply must be gone before
// it is. Random access: the manager may rewind it to send it again.
class RecordImportBody : public QIODevice
{
    Q_OBJECT
public:
    // `digest` fills the import's digest; an import already finished whole
    // needs none.
    RecordImportBody(std::shared_ptr<const KW_RecordImport> import, const QFuture<void> &digest,
                     QObject *parent = nullptr);
    ~RecordImportBody() override;

    bool isSequential() const override { return false; }
    qint64 size() const override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 max) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void digest_ready();
    qint64 readable_end() const;

    std::shared_ptr<const KW_RecordImport> import;
    bool ready = false;
};
