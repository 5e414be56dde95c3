#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The failure codes of exports and encoded downloads (-1 .. -34) and the
// French text shown for each. error_message needs no object; an object is
// only needed to show the text in a message box above a given widget.
class export_error : public QObject
{
    Q_OBJECT
public:
    // widget: parent of the message boxes; may be null (top-level box).
    explicit export_error(QWidget *widget);

    static QString error_message(int code);

public slots:
    // Modal information box titled "Erreur de paramétrage"; returns when closed.
    void error_parse(int code);

private:
    QPointer<QWidget> widget;
};
