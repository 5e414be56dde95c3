#pragma once

#include <QObject>
#include <QStringList>

// The cell texts of an HTML listing page (a folder of downloadable files),
// in document order. Each parse appends to what earlier parses found.
class HtmlParser : public QObject
{
    Q_OBJECT
public:
    HtmlParser() : QObject(nullptr) {}

    QStringList get_table_cells(const QString &page);

private:
    void walk_nodes(void *node);

    QStringList m_cells;
};
