#include "transmission/RecordImportBody.h"

#include "transmission/KW_RecordImport.h"

#include <QFutureWatcher>

#include <cstring>

RecordImportBody::RecordImportBody(std::shared_ptr<const KW_RecordImport> import_, const QFuture<void> &digest,
                                   QObject *parent)
    : QIODevice(parent)
    , import(std::move(import_))
{
    // No read-ahead of QIODevice's own: what is readable is only what this
    // object says.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    ready = !import || import->digest_filled();
    if (ready || !digest.isValid())
        return;
    // Told on this side, by the watcher's signal: never waited for.
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, &RecordImportBody::digest_ready);
    watcher->setFuture(digest);
}

RecordImportBody::~RecordImportBody() = default;

void RecordImportBody::digest_ready()
{
    if (ready || !import || !import->digest_filled())
        return;
    ready = true;
    emit readyRead();
}

qint64 RecordImportBody::size() const
{
    return import ? import->body().size() : 0;
}

qint64 RecordImportBody::readable_end() const
{
    if (!import)
        return 0;
    return ready || import->digest_offset() < 0 ? import->body().size() : import->digest_offset();
}

qint64 RecordImportBody::bytesAvailable() const
{
    return qMax<qint64>(0, readable_end() - pos());
}

bool RecordImportBody::atEnd() const
{
    return ready && pos() >= size();
}

qint64 RecordImportBody::readData(char *data, qint64 max)
{
    if (!import)
        return -1;
    const qint64 at = pos();
    if (ready && at >= size())
        return -1;
    const qint64 count = qMin(max, readable_end() - at);
    if (count <= 0)
        return 0; // the digest is on its way: readyRead says when
    std::memcpy(data, import->body().constData() + at, size_t(count));
    return count;
}
