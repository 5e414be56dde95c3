#pragma once

#include <QByteArray>
#include <QString>

typedef void CURL;

// The program's one libcurl trust set-up: the system's authorities plus the
// built-in one. The bundle is written once to a private file so libcurl can
// keep the parsed store between transfers (CURLOPT_CA_CACHE_TIMEOUT works on
// files, not on blobs); a changed built-in authority (tests) gets a new file.
namespace CurlTrust {

// The PEM text: system bundle, then the built-in authority.
QByteArray bundle();

// Path of the bundle file; empty when it could not be written.
QString bundle_path();

// Peer and host verification on, trust as above, parsed store cached.
void apply(CURL *easy);

// Only http and https, for the transfer and for every redirect: a page or a
// server never gets libcurl to speak file://, ftp:// or anything else.
void restrict_to_web(CURL *easy);

} // namespace CurlTrust
