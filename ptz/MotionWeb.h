#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

// Sends one rectangle to a server URL as query items, without waiting for
// the answer.
class MotionWeb
{
public:
    // base_url must already carry a query: "&x=..&y=..&w=..&h=.." is appended.
    static void send_rect(const QString &base_url, int width, int height, QNetworkAccessManager *manager, double x,
                          double y);
};

// Options as a JSON object and parameters as "key=value" texts.
class OptionRecord
{
public:
    void set_options(const QJsonObject &value) { options = value; }
    void set_parameters(const QStringList &value) { parameters = value; }
    // A string option that is neither empty nor "0".
    bool option_enabled(const QString &key) const;
    // A "key=value" parameter whose value is neither empty nor "0".
    bool parameter_enabled(const QString &key) const;

private:
    QJsonObject options;
    QStringList parameters;
};
