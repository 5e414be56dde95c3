#pragma once

#include "browser/CertificateErrorPolicy.h"

#include <QMessageBox>

class QPushButton;

// The question put to the user about one certificate error: a mild warning
// for an outdated server configuration, a danger box for everything else.
// Refusing is the default in both.
class CertificateErrorDialog : public QMessageBox
{
    Q_OBJECT
public:
    CertificateErrorDialog(CertificateErrorPolicy::Mode mode, int code, const QString &details, QWidget *parent);

    // True once the box was closed with the accept button; closing it any
    // other way is a refusal.
    bool accepted() const;

private:
    QPushButton *accept_button = nullptr;
    QPushButton *reject_button = nullptr;
};
