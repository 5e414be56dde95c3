#pragma once

#include <QtGlobal>

class QString;
class QMessageLogContext;

// The program-wide log function. Writes only while the state object's debug
// level is above 0; the text goes to Qt's message system at debug level.
void log(const QString &text);
void log(const char *text);

// Installs message_handler as the process's Qt message handler.
void install_message_handler();
void message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
