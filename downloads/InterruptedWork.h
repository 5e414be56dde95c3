#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Exports cut short by the previous run's end (a quit, a crash): the
// download journal kept them while they ran. At the next start they are
// taken out of it, logged, and told to the user once, with what to ask
// again: a server export needs a session the journal never keeps, a raw
// export names the files it did not copy.
namespace InterruptedWork {

// The lines to tell, one per cut export; empty when there is none. Takes
// the records out of the journal.
QStringList take();

// take(), then a non-blocking message over `parent` when there is any.
void tell(QWidget *parent);

} // namespace InterruptedWork
