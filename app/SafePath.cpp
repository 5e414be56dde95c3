/*
 * Turns a name into a single path component and joins it to a folder. Separators become
 * underscores before leading dots are removed, so "../a" becomes ".._a" and then "_a". An empty
 * result means the name was refused, and inside() passes that on, so callers must test for it.
 */
#include "app/SafePath.h"

#include <QDir>

QString SafePath::component(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-')))
        out.remove(0, 1);
    // Names longer than the file system takes would only fail later: cut to
    // 200 characters and 240 bytes, never inside a character.
    if (out.toUtf8().size() > 240) {
        // Lengths are measured in UTF-8, with a surrogate pair taken as one step of two: 150
        // letters "é" need 300 bytes and are cut to 120.
        qsizetype at = 0;
        qsizetype bytes = 0;
        while (at < out.size() && at < 200) {
            const qsizetype width = out.at(at).isHighSurrogate() && at + 1 < out.size() ? 2 : 1;
            const qsizetype more = out.mid(at, width).toUtf8().size();
            if (bytes + more > 240 || at + width > 200)
                break;
            bytes += more;
            at += width;
        }
        out.truncate(at);
    }
    bool only_marks = true;
    for (const QChar c : out)
        if (c != QLatin1Char('_') && c != QLatin1Char(' '))
            only_marks = false;
    return only_marks ? QString() : out;
}

QString SafePath::inside(const QString &folder, const QString &name)
{
    const QString file = component(name);
    if (folder.isEmpty() || file.isEmpty())
        return QString();
    QString base = folder;
    // The root keeps its one slash, so "/" and "a" give "/a", while "/data//" and "a" give
    // "/data/a".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base == QLatin1String("/") ? base + file : base + QLatin1Char('/') + file;
}
