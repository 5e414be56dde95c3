/*
 * Composes the identifier strings that name services, operations and security token types, afresh
 * on every call. The camera service names share the root in ns() and the security ones the root in
 * wssRoot(), so a root is changed in one place. They are compared as exact text, so a changed
 * letter or slash makes a different name.
 */
#pragma once

#include <QString>

// Service namespaces and SOAP actions of the camera interface. An action is a
// service namespace, "/" and the operation name.
namespace OnvifNamespaces {

inline QString ns(const char *path) { return QStringLiteral("http://www.onvif.org/") + QLatin1String(path); }

inline QString device() { return ns("ver10/device/wsdl"); }
inline QString media1() { return ns("ver10/media/wsdl"); }
inline QString media2() { return ns("ver20/media/wsdl"); }
inline QString ptz10() { return ns("ver10/ptz/wsdl"); }
inline QString ptz20() { return ns("ver20/ptz/wsdl"); }
inline QString imaging10() { return ns("ver10/imaging/wsdl"); }
inline QString imaging20() { return ns("ver20/imaging/wsdl"); }
inline QString events() { return ns("ver10/events/wsdl"); }
inline QString deviceIO() { return ns("ver10/deviceIO/wsdl"); }
inline QString schema() { return ns("ver10/schema"); }

// Expects ns_ without a closing slash: action(ptz20(), "GetNodes") ends in
// "ver20/ptz/wsdl/GetNodes".
inline QString action(const QString &ns_, const QString &operation) { return ns_ + "/" + operation; }

inline QString soapEnvelope() { return QStringLiteral("http://www.w3.org/2003/05/soap-envelope"); }

inline QString wssRoot() { return QStringLiteral("http://docs.oasis-open.org/wss/2004/01/"); }
inline QString secext() { return wssRoot() + "oasis-200401-wss-wssecurity-secext-1.0.xsd"; }
inline QString utility() { return wssRoot() + "oasis-200401-wss-wssecurity-utility-1.0.xsd"; }
inline QString passwordDigestType() { return wssRoot() + "oasis-200401-wss-username-token-profile-1.0#PasswordDigest"; }
inline QString base64EncodingType() { return wssRoot() + "oasis-200401-wss-soap-message-security-1.0#Base64Binary"; }

} // namespace OnvifNamespaces
