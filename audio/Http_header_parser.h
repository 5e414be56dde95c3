#pragma once

#include <QObject>
#include <QString>

// Reads the header lines of an HTTP reply for the audio content-type probe:
// the status, the content type and the date, each once.
class Http_header_parser : public QObject
{
    Q_OBJECT
public:
    Http_header_parser() = default;

    void parse_line(const char *line, int length);
    QString get_content_type() const { return content_type; }
    QString get_date() const { return date; }
    bool is_complete() const { return complete; }

private:
    QString content_type;
    QString date;
    bool status_seen = false;
    bool complete = false;
};
