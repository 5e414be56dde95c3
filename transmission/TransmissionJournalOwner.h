#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLockFile;
class QTimer;

// The one owner of the transmission journal and of the lock beside it.
//
// One page at a time owns the journal: two would resume the same files and
// run the same left-over transcoding into the same pairs, and a cancel in
// one would delete what the other makes. The lock is held while the page
// and its workers live. A lock left by a program that died is taken over
// (its process is gone); so is one whose holder cannot be read (left empty
// by a crash at the worst moment, or damaged) once it is older than a short
// delay, a lock being written being read in between. A page refused the
// journal asks again now and then and takes it once the other is gone.
//
// Where no lock can be made in the work folder (a full disk, a read-only
// folder), nothing keeps a second page off the journal: the page owns
// nothing, stays read-only and says why, and asks again like a refused one.
// Where the work folder itself cannot be made there is no journal to resume
// twice: the page works without one, as before.
class TransmissionJournalOwner : public QObject
{
    Q_OBJECT
public:
    explicit TransmissionJournalOwner(QObject *parent = nullptr);
    ~TransmissionJournalOwner() override;

    // Tries to take the journal; true when this page owns it now. When not,
    // it asks again every retry interval until it does (`taken`) or stop().
    bool take();
    // Whether this page may change the journal and the work folder.
    bool owns() const { return m_owned; }
    // Why the journal is not this page's, while it is not.
    enum class Refusal { None, HeldElsewhere, FolderReadOnly, LockNotMade };
    Refusal refusal() const { return m_refusal; }
    // Asks no more; the lock, if held, stays until release().
    void stop();
    // The lock, for whoever keeps the journal after the page (its workers
    // still writing); this owner no longer owns it.
    std::shared_ptr<QLockFile> release();

    // The age past which a lock whose holder cannot be read is taken over.
    static constexpr int kUnreadableLockMs = 5000;
    // How often a page refused the journal asks for it again.
    static constexpr int kRetryMs = 500;

signals:
    // The journal became this page's after a refusal.
    void taken();
    // The reason of a refusal changed (room made, but another page was
    // quicker): what the page says changes with it.
    void refusal_changed();

private:
    bool try_take();
    bool take_over_unreadable();
    void became_owner();
    void set_refusal(Refusal refusal);

    std::shared_ptr<QLockFile> m_lock;
    QTimer *m_retry = nullptr;
    bool m_owned = false;
    bool m_refusal_logged = false;
    Refusal m_refusal = Refusal::None;
};
