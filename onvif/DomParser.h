/*
 * Declares a parser whose getters take one complete reply each and return strings, tables or a
 * pointer to a record that the parser keeps. What the last service and profile replies gave stays
 * readable through the const accessors. The libxml2 types are only forward-declared, so including
 * this header does not pull in that library.
 */
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class Onvif_ptz;
struct _xmlDoc;
struct _xmlNode;

// Reads camera replies with libxml2 and XPath. Every query matches elements
// by local name only, so namespace prefixes and Media1/Media2 replies read
// alike. Owns the current PTZ configuration record.
class DomParser : public QObject
{
    Q_OBJECT
public:
    DomParser();
    // Defined in the .cpp file, where Onvif_ptz is a complete type; the unique_ptr member could
    // not delete it from here.
    ~DomParser() override;

    QHash<QString, QString> getServices(const QString &reply);
    QHash<QString, QString> getCapabilities(const QString &reply);
    QString getUTCDateTime(const QString &reply);
    Onvif_ptz *getProfiles(const QString &reply);
    Onvif_ptz *getSupportedPTZSpaces(const QString &reply);
    Onvif_ptz *getPresets(const QString &reply);
    Onvif_ptz *getPTZStatus(const QString &reply);
    QString getFaultText(const QString &reply);
    QString getElementText(const QString &reply, QString name);

    QHash<QString, QString> encoderTokens() const { return encoder_tokens; }
    QHash<QString, QString> sourceTokens() const { return source_tokens; }
    QHash<QString, QString> get_services() const { return services; }
    // Still owned by the parser: the pointer is valid until the next getProfiles call or the end
    // of the parser.
    Onvif_ptz *record() const { return ptz_record.get(); }

    struct DocDeleter
    {
        void operator()(_xmlDoc *doc) const;
    };
    using Document = std::unique_ptr<_xmlDoc, DocDeleter>;

private:
    static Document parseDocument(const QString &text);
    static _xmlNode *firstNode(_xmlDoc *doc, const QString &expression, _xmlNode *context = nullptr);
    static QString nodeText(_xmlNode *node);
    static QString attributeText(_xmlNode *node, const char *name);
    static QString textOf(_xmlDoc *doc, const QString &expression, _xmlNode *context = nullptr);
    static QList<_xmlNode *> allNodes(_xmlDoc *doc, const QString &expression);
    static QString rangeText(_xmlDoc *doc, _xmlNode *space, const QString &range);
    void readSpace(_xmlDoc *doc, _xmlNode *spaces, const QString &space, int kind, bool panTilt);

    // Service namespace to service address.
    QHash<QString, QString> services;
    std::unique_ptr<Onvif_ptz> ptz_record;
    // Profile token to video encoder configuration token.
    QHash<QString, QString> encoder_tokens;
    QString current_profile_token;
    // Profile token to video source token.
    QHash<QString, QString> source_tokens;
};
