#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class Shortcut;

// The custom buttons of the icon bar. The Shortcut objects belong to this
// object; each call of get_shortcuts appends the file's entries again, so
// callers build a fresh object for each use.
class ExternalShortcuts : public QObject
{
    Q_OBJECT
public:
    ExternalShortcuts();
    ~ExternalShortcuts() override;

    QList<Shortcut *> get_shortcuts();
    void parse_shortcuts_file();
    // "icon;name;url;type[;software]" per string.
    void parse_shortcuts_list(const QStringList &entries);

private:
    QList<Shortcut *> m_shortcuts;
};
