/*
 * Builds a small login form on a dialog supplied by the caller. setupUi creates the widgets, has
 * retranslateUi fill in their texts, then ties the buttons to the dialog's result. The public
 * pointers give the caller access to the fields, but the dialog owns the widgets, so the pointers
 * must not be used once it is destroyed.
 */
#include "browser/PasswordDialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

void PasswordDialog::setupUi(QDialog *dialog)
{
    // A name the caller has already given the dialog is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("PasswordDialog");
    dialog->resize(399, 148);
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName("gridLayout");

    m_iconLabel = new QLabel(dialog);
    m_iconLabel->setObjectName("m_iconLabel");
    m_iconLabel->setAlignment(Qt::AlignCenter);
    gridLayout->addWidget(m_iconLabel, 0, 0);

    m_infoLabel = new QLabel(dialog);
    m_infoLabel->setObjectName("m_infoLabel");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_infoLabel->setSizePolicy(policy);
    m_infoLabel->setWordWrap(true);
    gridLayout->addWidget(m_infoLabel, 0, 1);

    userLabel = new QLabel(dialog);
    userLabel->setObjectName("userLabel");
    gridLayout->addWidget(userLabel, 1, 0);

    m_userNameLineEdit = new QLineEdit(dialog);
    m_userNameLineEdit->setObjectName("m_userNameLineEdit");
    gridLayout->addWidget(m_userNameLineEdit, 1, 1);

    passwordLabel = new QLabel(dialog);
    passwordLabel->setObjectName("passwordLabel");
    gridLayout->addWidget(passwordLabel, 2, 0);

    m_passwordLineEdit = new QLineEdit(dialog);
    m_passwordLineEdit->setObjectName("m_passwordLineEdit");
    // Masks only what is displayed; text() still returns the typed characters.
    m_passwordLineEdit->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(m_passwordLineEdit, 2, 1);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    // Row 3, column 0, spanning one row and both columns.
    gridLayout->addWidget(buttonBox, 3, 0, 1, 2);

    // Must follow the creation of the labels, which it dereferences.
    retranslateUi(dialog);
    // Neither field is checked here, so OK accepts empty input too.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void PasswordDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("PasswordDialog", "Authentication Required"));
    // Placeholder texts: a later call overwrites whatever the caller has put in these two labels.
    m_iconLabel->setText(QCoreApplication::translate("PasswordDialog", "Icon"));
    m_infoLabel->setText(QCoreApplication::translate("PasswordDialog", "Info"));
    userLabel->setText(QCoreApplication::translate("PasswordDialog", "Username:"));
    passwordLabel->setText(QCoreApplication::translate("PasswordDialog", "Password:"));
}
