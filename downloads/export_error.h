#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The failure codes of exports and encoded downloads (-1 .. -34, and the
// write failures told apart below) and the French text shown for each.
// error_message needs no object; an object is only needed to show the text
// in a message box above a given widget.
class export_error : public QObject
{
    Q_OBJECT
public:
    // Past -35 (a stop that nobody is left to be told of): failures that
    // "Relancer" cannot mend as it is, each with its own reason.
    static constexpr int kDiskFull = -36;
    static constexpr int kNameTaken = -37;
    static constexpr int kWriteFailed = -38;
    static constexpr int kNoRate = -39;

    // widget: parent of the message boxes; may be null (top-level box).
    explicit export_error(QWidget *widget);

    static QString error_message(int code);

public slots:
    // Modal information box titled "Erreur de paramétrage"; returns when closed.
    void error_parse(int code);

private:
    QPointer<QWidget> widget;
};
