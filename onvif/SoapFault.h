#pragma once

#include <QString>

// One SOAP fault, read from a SOAP 1.1 or 1.2 fault, or recognised by keyword
// in an error page that carries no fault element.
struct SoapFault
{
    bool is_fault = false;
    QString code;
    QString reason;
    QString detail;

    bool mentions(const QString &word) const;
};

bool looksLikeSoapFault(const QString &text);
SoapFault parseSoapFault(const QString &text);
