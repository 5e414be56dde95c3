#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

class QWidget;

// Exports cut short by the previous run's end (a quit, a crash): the
// download journal kept them while they ran. At the next start they are
// taken out of it, logged, and told to the user once, with what to ask
// again: a server export needs a session the journal never keeps, a raw
// export names the files it did not copy.
namespace InterruptedWork {

// The journal's kind for the player's re-encoding exports. A record left by
// a run cut short (a quit, a logout, a kill) is told once, then kept until
// its folder could be swept.
inline const QString kPlayerExportKind = QStringLiteral("player_export");

struct Told
{
    QStringList lines; // one per cut export
    QStringList keys;  // their records in the journal
};
// What to tell, logged; the records stay in the journal.
Told read();

// The text of the one box that tells `lines`, however many: a screenful.
QString text_of(const QStringList &lines);

// read(), and the records taken out of the journal (those of player
// exports marked told, kept for the sweep).
QStringList take();
// Marks the records told: the server and raw exports' are forgotten, the
// player exports' kept, marked, until the sweep looked at their folders.
void forget_told(const QStringList &keys);

// Removes what exports and downloads cut by a kill or a power cut left on
// disk: the hidden working names of processes now gone, in the folders the
// journal's export and download records name and in the folders downloads
// are proposed in (never below them), and the remux road's work files in
// the download folder. The records of player exports (kept only for this)
// are then forgotten.
struct SweepPlan
{
    QStringList folders;        // where to look: from the journal, and the download folders
    QStringList player_keys;    // told ones, forgotten once their folder was looked at
    QStringList player_folders; // the folder of each of them
};
// Read from the journal (a local file), at once.
SweepPlan plan_sweep();
// The disk work: between folders and files it looks at `stop`, and once
// stopped does nothing more (no record forgotten). Returns how many files went.
int sweep(const SweepPlan &plan, const std::atomic<bool> &stop);
// Both, on the calling thread (tests).
int sweep();
// Both, the disk work on a thread of its own: the folders may be on a share
// that no longer answers, and neither the start nor the quit waits for it.
void start_sweep();

// start_sweep(), read(), then one non-blocking message over `parent` when
// there is any; the records are forgotten once it is shown.
void tell(QWidget *parent);

} // namespace InterruptedWork
