#pragma once

class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;

// The form of the authentication question (user name and password), laid
// out on a plain dialog that the asking view creates for each request. It
// keeps nothing: the typed values go straight back to the engine.
class PasswordDialog
{
public:
    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);

    QGridLayout *gridLayout = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *userLabel = nullptr;
    QLineEdit *m_userNameLineEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *m_passwordLineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};
