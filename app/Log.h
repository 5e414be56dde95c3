#pragma once

#include <QtGlobal>

class QString;
class QMessageLogContext;

// The program-wide log function. Writes only while the state object's debug
// level is above 0; the text goes to Qt's message system at debug level.
void log(const QString &text);
void log(const char *text);

// Outside text a line repeats (a camera's address, a codec a page names),
// at most `most` characters of it, masked: the line says it was cut.
QString log_bounded(const QString &text, int most);
// How far past the cut the text is read for secrets that run across it.
constexpr int kLogMaskedPastCut = 2048;
// A camera's address as a page gives it: longer is no address, and every
// driver would write it whole.
constexpr int kMostHostChars = 255;
constexpr int kMostPortChars = 16;

// Installs message_handler as the process's Qt message handler.
void install_message_handler();
void message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The log file the program writes (kwlogfile.log in the data folder, or in
// the kiosk user's folder) and its older part: what the file held when it
// last reached its size limit, kept once (kwlogfile.log.1) before the file
// is emptied in place, so the lines that explain a crash outlive the next
// start's first lines.
namespace LogFile {

QString path();
QString older_path();

// The content of the open file `source` kept whole as `older` (owner-only,
// replacing what was there), or not at all: false with *error (when given)
// set, and `older` left as it was. Never logs: the log keeps its older part
// through it.
bool keep_copy(int source, const QString &older, int *error = nullptr);

// Opens `path` for reading as the log itself opens its file: no link
// followed, only this user's regular file. The descriptor, or -1 with
// *error (when given) set.
int open_for_reading(const QString &path, int *error = nullptr);

// Why the program writes no log file: empty when it does or when no line
// was logged yet; the reason is also said once on standard error when the
// file is first opened.
QString unavailable_reason();

// The log and its older part emptied (a crash report sent or discarded):
// the open file is emptied in place, never replaced by name.
void empty();

} // namespace LogFile
