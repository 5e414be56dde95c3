#include "transmission/TransmissionJournalOwner.h"

#include "app/Log.h"
#include "transmission/KW_Transcode_log.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QTimer>

TransmissionJournalOwner::TransmissionJournalOwner(QObject *parent) : QObject(parent) {}

TransmissionJournalOwner::~TransmissionJournalOwner() = default;

bool TransmissionJournalOwner::take()
{
    if (m_owned)
        return true;
    if (try_take())
        return true;
    if (!m_retry) {
        m_retry = new QTimer(this);
        connect(m_retry, &QTimer::timeout, this, [this] {
            if (!try_take())
                return;
            m_retry->stop();
            log("[INFO] RODavidadiz display :: journal taken over");
            emit taken();
        });
    }
    m_retry->start(kRetryMs);
    return false;
}

void TransmissionJournalOwner::stop()
{
    if (m_retry)
        m_retry->stop();
}

std::shared_ptr<QLockFile> TransmissionJournalOwner::release()
{
    stop();
    m_owned = false;
    return std::move(m_lock);
}

bool TransmissionJournalOwner::try_take()
{
    KW_Transcode_log::make_transmission_folder();
    if (!m_lock) {
        m_lock = std::make_shared<QLockFile>(KW_Transcode_log::lock_path());
        // Never taken for stale by its age alone: a page may stay open for days.
        m_lock->setStaleLockTime(0);
    }
    if (m_lock->tryLock(0) || take_over_unreadable()) {
        became_owner();
        return true;
    }
    if (m_lock->error() != QLockFile::LockFailedError && !QFileInfo(KW_Transcode_log::transmission_folder()).isDir()) {
        // No work folder can be made: there is no journal either, so none to
        // resume twice. The page sends what it is asked, each row saying
        // that no journal keeps it.
        log(QStringLiteral("[ERROR] RODavidadiz display :: journal lock cannot be made, no work folder ")
            + KW_Transcode_log::lock_path());
        became_owner();
        return true;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        // Without a lock nothing keeps a second window off the journal: both
        // would resume it and send the same minutes twice. The page stays
        // read-only, and asks again in case room is made.
        const Refusal was = m_refusal;
        set_refusal(m_lock->error() == QLockFile::PermissionError ? Refusal::FolderReadOnly : Refusal::LockNotMade);
        if (was != m_refusal)
            log(QStringLiteral("[ERROR] RODavidadiz display :: journal lock cannot be made (%1), the page is read-only: ")
                    .arg(m_refusal == Refusal::FolderReadOnly ? QStringLiteral("folder read-only")
                                                              : QStringLiteral("disk full or write error"))
                + KW_Transcode_log::lock_path());
        return false;
    }
    set_refusal(Refusal::HeldElsewhere);
    if (!m_refusal_logged) {
        m_refusal_logged = true;
        qint64 pid = 0;
        QString host, application;
        m_lock->getLockInfo(&pid, &host, &application);
        log(QStringLiteral("[ERROR] RODavidadiz display :: transmission open elsewhere (process ")
            + QString::number(pid) + QStringLiteral("): this page sends nothing"));
    }
    return false;
}

void TransmissionJournalOwner::set_refusal(Refusal refusal)
{
    if (refusal == m_refusal)
        return;
    const bool told = m_refusal != Refusal::None;
    m_refusal = refusal;
    // The first refusal is read by the page as take() returns.
    if (told)
        emit refusal_changed();
}

void TransmissionJournalOwner::became_owner()
{
    m_owned = true;
    m_refusal = Refusal::None;
    // A damaged journal is kept aside before anything reads it to resume.
    KW_Transcode_log::set_aside_damaged_journal();
}

bool TransmissionJournalOwner::take_over_unreadable()
{
    if (m_lock->error() != QLockFile::LockFailedError)
        return false;
    qint64 pid = 0;
    QString host, application;
    if (m_lock->getLockInfo(&pid, &host, &application))
        return false;
    const QString path = KW_Transcode_log::lock_path();
    const auto old_enough = [&path] {
        const QDateTime modified = QFileInfo(path).lastModified();
        return modified.isValid() && qAbs(modified.msecsTo(QDateTime::currentDateTime())) > kUnreadableLockMs;
    };
    if (!old_enough())
        return false;
    // One program at a time removes it, checked again under that guard: a
    // lock another one just made there is readable and stays.
    QLockFile guard(path + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0))
        return false;
    if (m_lock->getLockInfo(&pid, &host, &application) || !old_enough())
        return false;
    const qint64 size = QFileInfo(path).size();
    if (!m_lock->removeStaleLockFile() || !m_lock->tryLock(0)) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: unreadable journal lock cannot be taken over ") + path);
        return false;
    }
    log(QStringLiteral("[WARN] RODavidadiz display :: journal lock unreadable (%1 bytes, holder unknown), taken over: ")
            .arg(size)
        + path);
    return true;
}
