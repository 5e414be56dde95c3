#pragma once

#include <QObject>
#include <QString>

// One camera preset: its token and its name. Never changed after creation.
class Onvif_preset_token : public QObject
{
    Q_OBJECT
public:
    Onvif_preset_token(QString token, QString name)
        : QObject(nullptr), token(std::move(token)), name(std::move(name)) {}

    QString get_token() const { return token; }
    QString get_name() const { return name; }

private:
    QString token;
    QString name;
};
