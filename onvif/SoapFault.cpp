/*
 * Turns the text of a reply into a SoapFault, whose is_fault stays false when no fault is found. A
 * substring filter, looksLikeSoapFault, runs first, and only text that passes it is read as XML.
 * The reader walks the elements once, with flags recording which part of the fault it is inside,
 * and collects code, reason and detail. If no Fault element turns up and the text is not a
 * complete envelope, keyword_scan looks for known words instead. Last, empty fields are filled
 * from what was gathered.
 */
#include "onvif/SoapFault.h"

#include <QStringList>
#include <QXmlStreamReader>

// All three fields are searched because a subcode may end up in code or only in the chain that
// parseSoapFault stores in detail.
bool SoapFault::mentions(const QString &word) const
{
    return code.contains(word, Qt::CaseInsensitive) || reason.contains(word, Qt::CaseInsensitive)
        || detail.contains(word, Qt::CaseInsensitive);
}

// A cheap filter, not a verdict: a hit only means the text is worth parsing. A normal reply
// listing a preset called "Unauthorized" passes here, yet parseSoapFault reports no fault for it.
bool looksLikeSoapFault(const QString &text)
{
    static const char *const markers[] = {"<Fault", ":Fault", "<faultcode", "<faultstring",
                                          "NotAuthorized", "Unauthorized", "ActionNotSupported",
                                          "InvalidArgVal"};
    for (const char *m : markers) {
        if (text.contains(QLatin1String(m), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

namespace {

// Compares the whole local name, which QXmlStreamReader gives without its prefix. So "s:Fault" and
// "SOAP-ENV:Fault" both match "Fault", while "Subcode" does not match "Code".
bool named(QStringView name, const char *what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

bool contains_any(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void keyword_scan(const QString &text, SoapFault &fault)
{
    struct Row
    {
        std::initializer_list<const char *> words;
        const char *code;
        const char *reason;
    };
    static const Row rows[] = {
        {{"NotAuthorized", "Unauthorized"}, "NotAuthorized", "Authentication failed or insufficient permissions"},
        {{"ActionNotSupported", "OperationNotSupported"}, "ActionNotSupported", "Requested operation is not supported by the device"},
        {{"InvalidArgVal", "InvalidArgs"}, "InvalidArgVal", "Invalid argument value"},
        {{"NoSuchService"}, "NoSuchService", "Requested service does not exist"},
    };
    // The first matching row wins, so row order is priority: text with both "Unauthorized" and
    // "ActionNotSupported" gets the code NotAuthorized. With no match the fault is left untouched.
    for (const Row &row : rows) {
        if (contains_any(text, row.words)) {
            fault.is_fault = true;
            fault.code = QLatin1String(row.code);
            fault.reason = QLatin1String(row.reason);
            return;
        }
    }
}

} // namespace

SoapFault parseSoapFault(const QString &text)
{
    SoapFault fault;
    if (!looksLikeSoapFault(text))
        return fault;

    // Each flag is set at a start tag and cleared at the matching end tag, so character data can
    // be assigned to a field without keeping a stack of elements.
    bool in_fault = false, in_code = false, in_value = false, in_reason = false, in_detail = false;
    bool envelope = false;
    QStringList values;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // Malformed or cut-off XML ends the loop but keeps what was read, so a fault that breaks
        // off after its code is still reported.
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            if (named(name, "Envelope"))
                envelope = true;
            if (named(name, "Fault")) {
                fault.is_fault = true;
                in_fault = true;
            } else if (in_fault && named(name, "faultcode")) {
                in_code = true;
            } else if (in_fault && named(name, "faultstring")) {
                in_reason = true;
            } else if (in_fault && named(name, "Code")) {
                in_code = true;
            } else if (in_code && named(name, "Subcode")) {
            } else if (in_code && named(name, "Value")) {
                in_value = true;
            } else if (in_fault && named(name, "Reason")) {
                in_reason = true;
            } else if (in_reason && named(name, "Text")) {
            } else if (in_fault && named(name, "detail")) {
                in_detail = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView name = reader.name();
            // Closing Value or Subcode leaves in_code set; only the end of Code or faultcode
            // clears it. That lets the Value inside a Subcode be collected as well.
            if (named(name, "Fault"))
                in_fault = false;
            else if (named(name, "Value"))
                in_value = false;
            else if (named(name, "Subcode")) {
            } else if (named(name, "Code") || named(name, "faultcode"))
                in_code = false;
            else if (named(name, "Reason") || named(name, "faultstring"))
                in_reason = false;
            else if (named(name, "detail"))
                in_detail = false;
        } else if (token == QXmlStreamReader::Characters) {
            const QString t = reader.text().toString().trimmed();
            // Indentation between elements also arrives as Characters and trims to nothing.
            if (t.isEmpty())
                continue;
            // in_value must be tested first, because in_code is also set inside a Value and would
            // otherwise claim the text. The other fields keep their first non-empty text, so of
            // several reason texts the first one stays.
            if (in_value)
                values.append(t);
            else if (in_code && fault.code.isEmpty())
                fault.code = t;
            else if (in_reason && fault.reason.isEmpty())
                fault.reason = t;
            else if (in_detail && fault.detail.isEmpty())
                fault.detail = t;
        }
    }

    if (fault.is_fault) {
        if (!values.isEmpty()) {
            QString chosen = values.first();
            // Searched from the innermost value outwards, since the outer one is usually general.
            // For "s:Sender" followed by "ter:NotAuthorized" the second is chosen; if none of
            // these words occurs, the first value stays.
            for (qsizetype i = values.size() - 1; i >= 0; --i) {
                if (contains_any(values.at(i), {"ActionNotSupported", "NoSuchService", "NotAuthorized", "Unauthorized"})) {
                    chosen = values.at(i);
                    break;
                }
            }
            // Text taken directly from a SOAP 1.1 faultcode has precedence over the collected
            // values.
            if (fault.code.isEmpty())
                fault.code = chosen;
            // Keeps the whole chain, such as "s:Sender -> ter:NotAuthorized", unless the fault
            // brought a detail text of its own.
            if (fault.detail.isEmpty() && values.size() > 1)
                fault.detail = values.join(QLatin1String(" -> "));
        }
    } else if (!envelope || reader.hasError()) {
        // An error page or a reply that broke off. A whole SOAP envelope
        // without a Fault element is an answer, whatever words its data holds
        // (a preset may be named "Unauthorized").
        keyword_scan(text, fault);
    }
    // Gives a fault without a reason something to show: the code "ter:NotAuthorized" becomes "SOAP
    // Fault: ter:NotAuthorized".
    if (fault.is_fault && fault.reason.isEmpty() && !fault.code.isEmpty())
        fault.reason = QStringLiteral("SOAP Fault: %1").arg(fault.code);
    return fault;
}
