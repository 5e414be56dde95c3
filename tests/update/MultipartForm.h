/*
 * Splits a multipart/form-data body into its parts so that a test can compare what was sent byte
 * for byte. parse fills a MultipartForm by walking from one delimiter line to the next, and part
 * and count then look the fields up by name. Where the framing breaks, parse stops and returns the
 * form with valid false and the parts read so far.
 */
#pragma once

// Reads a multipart/form-data body the way a receiving service would, from
// the boundary named in the Content-Type header, independently of the
// program's writer.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

struct FormPart
{
    QString name;
    QString fileName; // empty for a text field
    bool hasFileName = false;
    QByteArray contentType;
    QByteArray data;
};

struct MultipartForm
{
    // Set only at the close-delimiter line, so check it before relying on parts.
    bool valid = false;
    bool closed = false; // the close-delimiter line ends the body
    QByteArray boundary;
    QList<FormPart> parts;

    // Gives the first part of that name, or null. The pointer goes into parts and lasts no longer
    // than the form.
    const FormPart *part(const QString &name) const
    {
        for (const FormPart &p : parts)
            if (p.name == name)
                return &p;
        return nullptr;
    }
    int count(const QString &name) const
    {
        int n = 0;
        for (const FormPart &p : parts)
            n += p.name == name;
        return n;
    }

    static MultipartForm parse(const QByteArray &contentType, const QByteArray &body)
    {
        MultipartForm form;
        const int at = contentType.indexOf("boundary=");
        if (!contentType.startsWith("multipart/form-data") || at < 0)
            return form;
        // The boundary runs to the end of the header, so it has to be the last parameter.
        form.boundary = contentType.mid(at + 9).trimmed();
        const QByteArray delimiter = "--" + form.boundary;
        if (!body.startsWith(delimiter + "\r\n"))
            return form;
        int position = 0;
        while (true) {
            // position is at a delimiter line.
            const int lineEnd = body.indexOf("\r\n", position);
            if (lineEnd < 0)
                return form;
            const QByteArray line = body.mid(position, lineEnd - position);
            if (line == delimiter + "--") {
                form.closed = lineEnd + 2 == body.size();
                form.valid = true;
                return form;
            }
            if (line != delimiter)
                return form;
            const int headersEnd = body.indexOf("\r\n\r\n", lineEnd + 2);
            if (headersEnd < 0)
                return form;
            FormPart part;
            for (const QByteArray &header : body.mid(lineEnd + 2, headersEnd - lineEnd - 2).split('\n')) {
                const QByteArray h = header.trimmed();
                if (h.toLower().startsWith("content-disposition:")) {
                    // The leading "; " keeps this pattern from matching inside filename=.
                    static const QRegularExpression name(QStringLiteral("; name=\"([^\"]*)\""));
                    static const QRegularExpression file(QStringLiteral("; filename=\"([^\"]*)\""));
                    const QString text = QString::fromUtf8(h);
                    part.name = name.match(text).captured(1);
                    const QRegularExpressionMatch f = file.match(text);
                    part.hasFileName = f.hasMatch();
                    part.fileName = f.captured(1);
                } else if (h.toLower().startsWith("content-type:")) {
                    part.contentType = h.mid(13).trimmed();
                }
            }
            // The CRLF before a delimiter belongs to the delimiter, not to the data. The search
            // starts right after the blank line, so an empty part gives data of length 0.
            const int next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
            if (next < 0)
                return form;
            part.data = body.mid(headersEnd + 4, next - headersEnd - 4);
            form.parts << part;
            // Skips that CRLF, so position is at the dashes again.
            position = next + 2;
        }
    }
};
