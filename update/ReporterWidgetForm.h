/*
 * Builds the widgets and layouts of the crash report window and gives them their texts. setupUi()
 * runs once on an empty window, creates the rows from top to bottom and ends with retranslateUi(),
 * which can be called again when the language changes. The public pointers are how the window's
 * code reaches the widgets. They own nothing: the window deletes its child widgets and layouts, so
 * this object needs no destructor.
 */
#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

// The crash report window's form, laid out as a designer form would be.
namespace Ui {

// The pointers stay null until setupUi() has run, so retranslateUi() and outside users must not
// come before it.
class ReporterWidget
{
public:
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *mainWidgetTopLabel = nullptr;
    // Receives a bare prefix from retranslateUi(); the window's code adds the date when it has a
    // dump.
    QLabel *crashdateLabel = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *emailLineEdit = nullptr;
    QPushButton *detailButton = nullptr;
    QLabel *descritpionLabel = nullptr;
    QTextEdit *commentTextEdit = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    // Neither a widget nor a QObject, so the window does not own it as a child; the button row's
    // layout does once it has been added.
    QSpacerItem *horizontalSpacer = nullptr;
    // Shown as "Envoyer": in this window its click sends the report.
    QPushButton *restartButton = nullptr;
    // Shown as "Quitter": its click discards the report and then closes the window.
    QPushButton *quitButton = nullptr;

    void setupUi(QWidget *window)
    {
        // A name given by the caller is kept, since style sheets and lookups may already rely on
        // it.
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("ReporterWidget"));
        window->resize(422, 510);
        // A style sheet set on the window also applies to its children, so the font family reaches
        // the whole form.
        window->setStyleSheet(QStringLiteral("font-family : 'Public Sans'"));
        // Passing the window to the constructor installs this as its main layout; the inner rows
        // are made without a parent and get theirs from addLayout().
        verticalLayout = new QVBoxLayout(window);
        verticalLayout->setSpacing(6);
        verticalLayout->setContentsMargins(11, 11, 11, 11);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        mainWidgetTopLabel = new QLabel(window);
        mainWidgetTopLabel->setObjectName(QStringLiteral("mainWidgetTopLabel"));
        QFont titleFont;
        titleFont.setFamilies({QStringLiteral("Public Sans")});
        titleFont.setPointSize(20);
        mainWidgetTopLabel->setFont(titleFont);
        mainWidgetTopLabel->setScaledContents(false);
        verticalLayout->addWidget(mainWidgetTopLabel);

        crashdateLabel = new QLabel(window);
        crashdateLabel->setObjectName(QStringLiteral("crashdateLabel"));
        verticalLayout->addWidget(crashdateLabel);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setSpacing(6);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        label_3 = new QLabel(window);
        label_3->setObjectName(QStringLiteral("label_3"));
        horizontalLayout_2->addWidget(label_3);
        emailLineEdit = new QLineEdit(window);
        emailLineEdit->setObjectName(QStringLiteral("emailLineEdit"));
        horizontalLayout_2->addWidget(emailLineEdit);
        // Hands the row to the main layout, which owns it from here on.
        verticalLayout->addLayout(horizontalLayout_2);

        detailButton = new QPushButton(window);
        detailButton->setObjectName(QStringLiteral("detailButton"));
        verticalLayout->addWidget(detailButton);

        descritpionLabel = new QLabel(window);
        descritpionLabel->setObjectName(QStringLiteral("descritpionLabel"));
        QFont labelFont;
        labelFont.setFamilies({QStringLiteral("Public Sans")});
        labelFont.setWeight(QFont::Normal);
        descritpionLabel->setFont(labelFont);
        verticalLayout->addWidget(descritpionLabel);

        commentTextEdit = new QTextEdit(window);
        commentTextEdit->setObjectName(QStringLiteral("commentTextEdit"));
        // In overwrite mode, typing replaces the character after the cursor instead of pushing it
        // along.
        commentTextEdit->setOverwriteMode(true);
        verticalLayout->addWidget(commentTextEdit);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(6);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        // The expanding width takes up the row's spare space and so keeps both buttons at the
        // right edge; 40 by 20 is only its preferred size.
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        restartButton = new QPushButton(window);
        restartButton->setObjectName(QStringLiteral("restartButton"));
        restartButton->setEnabled(true);
        horizontalLayout->addWidget(restartButton);
        quitButton = new QPushButton(window);
        quitButton->setObjectName(QStringLiteral("quitButton"));
        horizontalLayout->addWidget(quitButton);
        verticalLayout->addLayout(horizontalLayout);

        // Runs last because it writes to widgets created throughout this method.
        retranslateUi(window);
    }

    void retranslateUi(QWidget *window)
    {
        // The context has to equal the one in the translation files. When no translation is found,
        // translate() returns the French source text.
        const auto tr = [](const char *text) { return QCoreApplication::translate("ReporterWidget", text); };
        window->setWindowTitle(tr("Rapport de plantage"));
        mainWidgetTopLabel->setText(tr("Envoi d'un rapport"));
        crashdateLabel->setText(tr("Date de génération du fichier dump : "));
        label_3->setText(tr("Email:"));
        emailLineEdit->setPlaceholderText(tr("Entrez votre adresse email"));
        detailButton->setText(tr("Détails"));
        descritpionLabel->setText(tr("Description"));
        // The markup is one blank paragraph that carries font settings. setHtml() emits
        // textChanged, so a handler meant for the user's edits has to be connected after this has
        // run.
        commentTextEdit->setHtml(tr(
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
            "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
            "p, li { white-space: pre-wrap; }\n"
            "</style></head><body style=\" font-family:'Public Sans'; font-size:13pt; font-weight:400; font-style:normal;\">\n"
            "<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
            "-qt-block-indent:0; text-indent:0px; font-family:'MS Shell Dlg 2'; font-size:8.25pt;\"><br /></p></body></html>"));
        // Qt shows this hint only while the editor's document is empty.
        commentTextEdit->setPlaceholderText(tr(
            "Merci de décrire le plus précisément possible les actions. Afin de pouvoir au mieux effectuer un correctif, "
            "veuillez mettre le plus de détails possible dans votre descriptif. Si vous ne souhaitez pas envoyer le "
            "rapport et le supprimer, vous pouvez cliquer sur \"Quitter\"."));
        restartButton->setText(tr("Envoyer"));
        quitButton->setText(tr("Quitter"));
    }
};

} // namespace Ui
