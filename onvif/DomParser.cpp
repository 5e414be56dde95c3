/*
 * Turns camera replies into strings, address tables and an Onvif_ptz record by running XPath
 * queries over a libxml2 tree. A getter parses its reply into a Document, finds nodes through
 * firstNode, allNodes or textOf, copies their text into QStrings and frees the tree on return, so
 * no node pointer outlives the call. The profile, PTZ space, preset and status getters share
 * ptz_record: getProfiles replaces it, while the other three add to what it holds, so getProfiles
 * has to come first. Missing elements come back as empty strings or null nodes, not as errors.
 */
#include "onvif/DomParser.h"

#include "app/Log.h"
#include "onvif/OnvifNamespaces.h"
#include "onvif/Onvif_preset_token.h"
#include "onvif/Onvif_ptz.h"

#include <QSet>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <mutex>

namespace {

// XPath contexts and results are C allocations with their own free functions. These deleters
// release them on each early return as well as on the normal path.
struct XPathContextDeleter
{
    void operator()(xmlXPathContext *c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter
{
    void operator()(xmlXPathObject *o) const { xmlXPathFreeObject(o); }
};
using XPathContext = std::unique_ptr<xmlXPathContext, XPathContextDeleter>;
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;

// recover, no error or warning reports, no blank nodes, no network access
constexpr int kParseOptions = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING
    | XML_PARSE_NOBLANKS | XML_PARSE_NONET;
// Pins the combined value 1 + 32 + 64 + 256 + 2048, so changing an option above stops the build
// until this number is changed too.
static_assert(kParseOptions == 2401, "parser options");

// lname("Media") gives *[local-name()='Media'], a single path step that callers put behind an axis
// such as // or descendant::. The name goes between single quotes unescaped, so it must not
// contain one.
QString lname(const char *name)
{
    return QStringLiteral("*[local-name()='%1']").arg(QLatin1String(name));
}

// Silences libxml2's generic error channel for XPath evaluation failures.
void quiet_errors(void *, const char *, ...) {}

// The returned object owns its table of pointers, but the nodes themselves belong to doc, which
// must outlive any use of them. The result is null when the context cannot be created or the
// expression does not evaluate.
XPathObject evaluate(xmlDoc *doc, const QString &expression, xmlNode *context)
{
    XPathContext ctx(xmlXPathNewContext(doc));
    if (!ctx)
        return nullptr;
    // A relative expression such as descendant::... starts from this node. One that begins with //
    // still searches the whole document, whatever the context is.
    if (context)
        ctx->node = context;
    const QByteArray expr = expression.toUtf8();
    return XPathObject(xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expr.constData()), ctx.get()));
}

} // namespace

void DomParser::DocDeleter::operator()(_xmlDoc *doc) const
{
    xmlFreeDoc(doc);
}

DomParser::DomParser()
    : QObject(nullptr)
    , ptz_record(new Onvif_ptz)
{
}

DomParser::~DomParser() = default;

// Returns null for empty text or when no tree can be built. Because of the recover option a
// damaged reply may still give a partial tree, so a non-null Document does not prove that the
// expected elements are there.
DomParser::Document DomParser::parseDocument(const QString &text)
{
    static std::once_flag once;
    // The first parse in the process sets up libxml2 and installs the silent handler. Threads that
    // arrive meanwhile wait in call_once until this is finished.
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, &quiet_errors);
    });
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return nullptr;
    // The file name is only a label for the in-memory text; nothing is read from disk. The byte
    // count is passed because the parser works by length, not by a closing zero.
    return Document(xmlReadMemory(utf8.constData(), int(utf8.size()), "onvif.xml", nullptr, kParseOptions));
}

// Null stands alike for a failed evaluation, a result that is not a node set, and no match. The
// node is borrowed from doc: releasing obj frees only the pointer table, so the node stays valid
// until the document goes.
xmlNode *DomParser::firstNode(xmlDoc *doc, const QString &expression, xmlNode *context)
{
    XPathObject obj = evaluate(doc, expression, context);
    if (!obj || obj->type != XPATH_NODESET || !obj->nodesetval || obj->nodesetval->nodeNr <= 0)
        return nullptr;
    return obj->nodesetval->nodeTab[0];
}

// Like firstNode without a context, but copies the whole table. Failure and no match both give an
// empty list, so callers can loop over the result without a check.
QList<xmlNode *> DomParser::allNodes(xmlDoc *doc, const QString &expression)
{
    QList<xmlNode *> nodes;
    XPathObject obj = evaluate(doc, expression, nullptr);
    if (!obj || obj->type != XPATH_NODESET || !obj->nodesetval)
        return nodes;
    for (int i = 0; i < obj->nodesetval->nodeNr; ++i)
        nodes.append(obj->nodesetval->nodeTab[i]);
    return nodes;
}

// xmlNodeGetContent joins the text of all descendants, so this is best used on leaf elements. A
// missing node and an empty element both give an empty string, and callers treat the two the same.
QString DomParser::nodeText(xmlNode *node)
{
    if (!node)
        return QString();
    xmlChar *content = xmlNodeGetContent(node);
    if (!content)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content)).trimmed();
    // The content is a copy made by libxml2 that the caller has to release; the QString above
    // already holds its own text.
    xmlFree(content);
    return text;
}

// xmlGetProp matches the attribute name without regard to its namespace. An absent attribute and a
// blank one both give an empty string.
QString DomParser::attributeText(xmlNode *node, const char *name)
{
    if (!node)
        return QString();
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value)).trimmed();
    xmlFree(value);
    return text;
}

// Needs no null check, since nodeText turns the null of a failed search into an empty string.
QString DomParser::textOf(xmlDoc *doc, const QString &expression, xmlNode *context)
{
    return nodeText(firstNode(doc, expression, context));
}

// The table is emptied before parsing, so an unreadable reply leaves it empty instead of keeping
// the previous camera answer. If a namespace is listed twice, the later address replaces the
// earlier one.
QHash<QString, QString> DomParser::getServices(const QString &reply)
{
    services.clear();
    Document doc = parseDocument(reply);
    if (!doc)
        return services;
    // The name test is exact, so a wrapper called Services is not taken for a Service entry.
    for (xmlNode *service : allNodes(doc.get(), "//" + lname("Service"))) {
        const QString ns = textOf(doc.get(), "descendant::" + lname("Namespace"), service);
        const QString addr = textOf(doc.get(), "descendant::" + lname("XAddr"), service);
        // An entry needs both halves: an address without a namespace could not be looked up, and a
        // namespace without an address would make the service look available.
        if (!ns.isEmpty() && !addr.isEmpty())
            services.insert(ns, addr);
    }
    return services;
}

// Capabilities replies name categories instead of namespaces. The table below translates them, so
// the result has the same namespace keys as getServices and later look-ups need not know which
// reply filled it.
QHash<QString, QString> DomParser::getCapabilities(const QString &reply)
{
    services.clear();
    Document doc = parseDocument(reply);
    if (!doc)
        return services;
    using namespace OnvifNamespaces;
    // Imaging is entered under two namespaces because the category does not tell the version; both
    // keys then lead to the same address.
    const struct
    {
        const char *category;
        QStringList namespaces;
    } categories[] = {
        {"Device", {device()}},
        {"Media", {media1()}},
        {"Media2", {media2()}},
        {"PTZ", {ptz20()}},
        {"Events", {events()}},
        {"Imaging", {imaging20(), imaging10()}},
        {"DeviceIO", {deviceIO()}},
    };
    for (const auto &c : categories) {
        // The // between the steps finds a category at any depth below Capabilities, including one
        // wrapped in a further element.
        const QString addr = textOf(doc.get(), "//" + lname("Capabilities") + "//" + lname(c.category) + "//" + lname("XAddr"));
        if (addr.isEmpty())
            continue;
        for (const QString &ns : c.namespaces)
            services.insert(ns, addr);
    }
    return services;
}

// Builds the 20-character UTC form that Onvif::adjustedCameraTime accepts. Year 2024, month 3, day
// 7 and time 9, 5, 2 give 2024-03-07T09:05:02Z. If one of the six fields is missing the result is
// empty, not a partly filled date.
QString DomParser::getUTCDateTime(const QString &reply)
{
    Document doc = parseDocument(reply);
    if (!doc)
        return QString();
    // Each search goes through UTCDateTime first, so the fields of a local time block in the same
    // reply are not picked up by mistake.
    auto part = [&](const char *group, const char *field) {
        return textOf(doc.get(), "//" + lname("UTCDateTime") + "//" + lname(group) + "//" + lname(field));
    };
    const QString year = part("Date", "Year");
    const QString month = part("Date", "Month");
    const QString day = part("Date", "Day");
    const QString hour = part("Time", "Hour");
    const QString minute = part("Time", "Minute");
    const QString second = part("Time", "Second");
    if (year.isEmpty() || month.isEmpty() || day.isEmpty() || hour.isEmpty() || minute.isEmpty() || second.isEmpty())
        return QString();
    auto pad = [](const QString &s) { return s.rightJustified(2, QLatin1Char('0')); };
    return year + "-" + pad(month) + "-" + pad(day) + "T" + pad(hour) + ":" + pad(minute) + ":" + pad(second) + "Z";
}

// The old record is destroyed before the reply is parsed, so Onvif_ptz pointers handed out earlier
// become invalid and callers must take the returned one. An unreadable reply still gives a record,
// an empty one, never null.
Onvif_ptz *DomParser::getProfiles(const QString &reply)
{
    encoder_tokens.clear();
    source_tokens.clear();
    current_profile_token.clear();
    ptz_record.reset(new Onvif_ptz);
    Document doc = parseDocument(reply);
    if (!doc)
        return ptz_record.get();
    xmlDoc *d = doc.get();
    QSet<QString> seen_profiles;
    QSet<QString> seen_nodes;
    const QList<xmlNode *> profiles = allNodes(d, "//*[local-name()='Profiles' or local-name()='Profile']");
    for (xmlNode *profile : profiles) {
        // The token is normally an attribute of the profile; the fallback takes it from a
        // descendant element. A profile with neither is skipped, as nothing could refer to it.
        QString token = attributeText(profile, "token");
        if (token.isEmpty())
            token = textOf(d, "descendant::*[local-name()='Token' or local-name()='ProfileToken']", profile);
        if (token.isEmpty())
            continue;
        current_profile_token = token;
        // A repeated token is added to the record once, but the encoder and source entries below
        // are still updated, so the last occurrence decides them.
        if (!seen_profiles.contains(token)) {
            ptz_record->add_profile_token(token);
            seen_profiles.insert(token);
        }
        const QString encoder = attributeText(firstNode(d, "descendant::" + lname("VideoEncoderConfiguration"), profile), "token");
        if (!encoder.isEmpty())
            encoder_tokens.insert(token, encoder);

        // Four places are tried in turn and the first non-empty one wins. What is wanted is the
        // token of the video source, so the token attribute of VideoSourceConfiguration, which
        // names the configuration, is not used.
        QString source = textOf(d, "descendant::" + lname("VideoSourceConfiguration") + "//" + lname("SourceToken"), profile);
        if (source.isEmpty())
            source = textOf(d, "descendant::" + lname("VideoSourceToken"), profile);
        if (source.isEmpty())
            source = textOf(d, "descendant::" + lname("VideoSourceConfiguration") + "//" + lname("InputToken"), profile);
        if (source.isEmpty())
            source = attributeText(firstNode(d, "descendant::" + lname("VideoSource"), profile), "token");
        if (!source.isEmpty())
            source_tokens.insert(token, source);

        // Prefers the node reference and falls back to the token of the PTZ configuration. Several
        // profiles can point at one node, so seen_nodes keeps the list free of repeats.
        QString node = textOf(d, "descendant::" + lname("PTZConfiguration") + "//" + lname("NodeToken"), profile);
        if (node.isEmpty())
            node = attributeText(firstNode(d, "descendant::" + lname("PTZConfiguration"), profile), "token");
        if (!node.isEmpty() && !seen_nodes.contains(node)) {
            ptz_record->add_node_token(node);
            seen_nodes.insert(node);
        }
    }
    if (!profiles.isEmpty()) {
        log(QStringLiteral("[DEBUG] DomParser::getProfiles :: profiles count = %1").arg(ptz_record->get_profile_tokens().size()));
        log(QStringLiteral("[DEBUG] DomParser::getProfiles :: node count = %1").arg(ptz_record->get_node_tokens().size()));
        log(QStringLiteral("[DEBUG] DomParser::getProfiles :: source-token map count = %1").arg(source_tokens.size()));
    }
    return ptz_record.get();
}

// Joins the limits as text: Min -1 and Max 1 give "-1;1". With only Max 1 the result is ";1". With
// neither it is empty, which readSpace takes as a sign to leave the stored range alone.
QString DomParser::rangeText(xmlDoc *doc, xmlNode *space, const QString &range)
{
    const QString base = "descendant::*[local-name()='" + range + "']";
    const QString min = textOf(doc, base + "/" + lname("Min"), space);
    const QString max = textOf(doc, base + "/" + lname("Max"), space);
    if (min.isEmpty() && max.isEmpty())
        return QString();
    return min + ";" + max;
}

// kind selects the setters: 0 for continuous, 1 for relative, anything else for absolute. panTilt
// tells whether XRange means pan, with YRange as tilt, or zoom alone.
void DomParser::readSpace(xmlDoc *doc, xmlNode *spaces, const QString &space, int kind, bool panTilt)
{
    xmlNode *node = firstNode(doc, "descendant::*[local-name()='" + space + "']", spaces);
    if (!node)
        return;
    // Only generic spaces are accepted, because their ranges use the common normalised units. A
    // URI ending in PositionGenericSpace passes; one ending in TranslationSpaceFov returns before
    // a flag is set. A space without a URI is accepted.
    xmlNode *uri = firstNode(doc, "descendant::" + lname("URI"), node);
    if (uri) {
        const QString u = nodeText(uri);
        if (!u.contains(QLatin1String("VelocityGenericSpace"), Qt::CaseInsensitive)
            && !u.contains(QLatin1String("TranslationGenericSpace"), Qt::CaseInsensitive)
            && !u.contains(QLatin1String("PositionGenericSpace"), Qt::CaseInsensitive))
            return;
    }
    // The support flag depends on the space being present, not on its ranges, so a camera that
    // gives no limits still counts as supporting the move.
    Onvif_ptz *r = ptz_record.get();
    if (kind == 0)
        r->set_supports_continuous(true);
    else if (kind == 1)
        r->set_supports_relative(true);
    else
        r->set_supports_absolute(true);
    const QString x = rangeText(doc, node, QStringLiteral("XRange"));
    if (panTilt) {
        const QString y = rangeText(doc, node, QStringLiteral("YRange"));
        if (!x.isEmpty())
            kind == 0 ? r->set_continuous_pan_range(x) : kind == 1 ? r->set_relative_pan_range(x) : r->set_absolute_pan_range(x);
        if (!y.isEmpty())
            kind == 0 ? r->set_continuous_tilt_range(y) : kind == 1 ? r->set_relative_tilt_range(y) : r->set_absolute_tilt_range(y);
    } else if (!x.isEmpty()) {
        kind == 0 ? r->set_continuous_zoom_range(x) : kind == 1 ? r->set_relative_zoom_range(x) : r->set_absolute_zoom_range(x);
    }
}

// Flags are only ever switched on here and absent ranges are left as they are, so a reply without
// these elements changes nothing in the record.
Onvif_ptz *DomParser::getSupportedPTZSpaces(const QString &reply)
{
    Document doc = parseDocument(reply);
    if (!doc)
        return ptz_record.get();
    xmlNode *spaces = firstNode(doc.get(), "//" + lname("SupportedPTZSpaces"));
    if (!spaces)
        return ptz_record.get();
    readSpace(doc.get(), spaces, QStringLiteral("ContinuousPanTiltVelocitySpace"), 0, true);
    readSpace(doc.get(), spaces, QStringLiteral("ContinuousZoomVelocitySpace"), 0, false);
    readSpace(doc.get(), spaces, QStringLiteral("RelativePanTiltTranslationSpace"), 1, true);
    readSpace(doc.get(), spaces, QStringLiteral("RelativeZoomTranslationSpace"), 1, false);
    readSpace(doc.get(), spaces, QStringLiteral("AbsolutePanTiltPositionSpace"), 2, true);
    readSpace(doc.get(), spaces, QStringLiteral("AbsoluteZoomPositionSpace"), 2, false);
    return ptz_record.get();
}

Onvif_ptz *DomParser::getPresets(const QString &reply)
{
    Document doc = parseDocument(reply);
    if (!doc)
        return ptz_record.get();
    // Starting from the tokens already in the record lets the same reply be read twice without
    // adding its presets again. A known preset keeps its first name.
    QSet<QString> seen;
    for (Onvif_preset_token *p : ptz_record->get_presets()) {
        if (p)
            seen.insert(p->get_token());
    }
    for (xmlNode *preset : allNodes(doc.get(), "//" + lname("Preset"))) {
        const QString token = attributeText(preset, "token");
        if (token.isEmpty() || seen.contains(token))
            continue;
        const QString name = textOf(doc.get(), "descendant::" + lname("Name"), preset);
        // Names containing "Preset" in any letter case are left out: "Preset 5" is skipped and
        // "Gate" is kept. A preset with no name passes this test and is added with an empty one.
        if (name.contains(QLatin1String("Preset"), Qt::CaseInsensitive))
            continue;
        ptz_record->add_preset(new Onvif_preset_token(token, name));
        seen.insert(token);
    }
    return ptz_record.get();
}

// Each axis is updated on its own and only when the reply gives a value, so a status without Zoom
// keeps the last known zoom position. Values stay text, as the camera wrote them.
Onvif_ptz *DomParser::getPTZStatus(const QString &reply)
{
    Document doc = parseDocument(reply);
    if (!doc)
        return ptz_record.get();
    const QString base = "//" + lname("PTZStatus") + "//" + lname("Position") + "//";
    if (xmlNode *pt = firstNode(doc.get(), base + lname("PanTilt"))) {
        const QString x = attributeText(pt, "x");
        const QString y = attributeText(pt, "y");
        if (!x.isEmpty())
            ptz_record->set_pan_position(x);
        if (!y.isEmpty())
            ptz_record->set_tilt_position(y);
    }
    if (xmlNode *zoom = firstNode(doc.get(), base + lname("Zoom"))) {
        const QString x = attributeText(zoom, "x");
        if (!x.isEmpty())
            ptz_record->set_zoom_position(x);
    }
    return ptz_record.get();
}

// Looks for the SOAP 1.2 Reason text first, then for a Text element anywhere inside Fault. Empty
// means that no such text was found.
QString DomParser::getFaultText(const QString &reply)
{
    Document doc = parseDocument(reply);
    if (!doc)
        return QString();
    const QString reason = textOf(doc.get(), "//" + lname("Fault") + "//" + lname("Reason") + "//" + lname("Text"));
    if (!reason.isEmpty())
        return reason;
    return textOf(doc.get(), "//" + lname("Fault") + "//" + lname("Text"));
}

QString DomParser::getElementText(const QString &reply, QString name)
{
    // local-name() never includes a prefix, so "tds:Model" has to become "Model" before the
    // search. The name is placed in the expression as it is and must not contain a single quote.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        name = name.mid(colon + 1);
    Document doc = parseDocument(reply);
    if (!doc)
        return QString();
    return textOf(doc.get(), "//*[local-name()='" + name + "']");
}
