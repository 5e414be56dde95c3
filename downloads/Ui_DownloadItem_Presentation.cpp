/*
 * Builds the widget tree of one download row: an icon label on the left, the name, progress bar
 * and information text in the middle, and a column of buttons on the right. setupUi() creates
 * everything as descendants of the row, which therefore owns it, and leaves the pointers in the
 * members for the caller. It connects no signal. Call it once per row, since a widget accepts only
 * one layout.
 */
#include "downloads/Ui_DownloadItem_Presentation.h"

#include "downloads/SqueezeLabel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// There is no chunk rule here: on a bar inside a row, the chunk still takes its colour from
// kRowSheet.
const char *const Ui_DownloadItem_Presentation::kProgressBarSheet =
    "QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; font: "
    "14px;background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}";

namespace {

// The SqueezeLabel selector matches the class name known to Qt's meta-object system, so renaming
// the class or dropping its Q_OBJECT would lose the white text.
const char *const kRowSheet =
    "QWidget { background: #333333; }\n"
    "QWidget#DownloadItem_Presentation { background: #333333; color: #fff; font-size: 14px; "
    "font-family: \"Public Sans\"; border: 0px solid green; }\n"
    "SqueezeLabel { color: white; }\n"
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; color: white; font: 14px; "
    "background-color: rgba(255,255,255,0.2); padding-top: 3px; padding-bottom: 3px; }\n"
    "QProgressBar::chunk { background-color: #282828; width: 20px; }\n"
    "QPushButton { font-weight: 400; text-align: center; white-space: nowrap; vertical-align: middle; "
    "border: 1px solid transparent; border-top-color: transparent; border-right-color: transparent; "
    "border-bottom-color: transparent; border-left-color: transparent; font-size: 14px; padding: 2px 5px; "
    "line-height: 1.3; border-radius: 3px; color: #fff; background-color: #656565; border-color: #656565; "
    "margin-left: 9px; margin-right: 9px; margin-bottom: 9px; height: 22px; }\n"
    "QPushButton:hover { color: #fff; background-color: #787878; border-color: #787878; }";

// The context string is the key under which translations are looked up, so changing it would
// orphan them. Without a translation the source text itself is shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("DownloadItem_Presentation", text);
}

// A fresh QSizePolicy has its height-for-width flag off, so the widget's current flag is copied
// over before the policy is replaced.
void set_policy(QWidget *widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    QSizePolicy policy(horizontal, vertical);
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

// The zero width sets no minimum of its own, so a longer translated text can still widen the
// button.
QPushButton *button(QWidget *parent, const char *name, const char *text)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setMinimumSize(0, 30);
    b->setText(tr(text));
    return b;
}

} // namespace

void Ui_DownloadItem_Presentation::setupUi(QWidget *row)
{
    // The "#DownloadItem_Presentation" rule of the sheet applies only under this default name; a
    // row named beforehand keeps its name and does without that rule.
    if (row->objectName().isEmpty())
        row->setObjectName(QStringLiteral("DownloadItem_Presentation"));
    row->setWindowModality(Qt::NonModal);
    row->resize(423, 192);
    set_policy(row, QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->setMinimumSize(0, 0);
    row->setStyleSheet(QLatin1String(kRowSheet));
    row->setWindowTitle(tr("Form"));

    horizontalLayout = new QHBoxLayout(row);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    fileIcon = new QLabel(row);
    fileIcon->setObjectName(QStringLiteral("fileIcon"));
    set_policy(fileIcon, QSizePolicy::Minimum, QSizePolicy::Minimum);
    fileIcon->setText(tr("Ico"));
    horizontalLayout->addWidget(fileIcon);

    widget = new QWidget(row);
    widget->setObjectName(QStringLiteral("widget"));
    set_policy(widget, QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setSpacing(6);
    // Caps the middle part at the largest size its contents accept.
    verticalLayout_2->setSizeConstraint(QLayout::SetMaximumSize);
    // The label elides only while painting, so text() still returns the whole name.
    fileNameLabel = new SqueezeLabel(widget);
    fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    set_policy(fileNameLabel, QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileNameLabel->setMinimumSize(0, 0);
    fileNameLabel->setText(tr("Filename"));
    verticalLayout_2->addWidget(fileNameLabel);
    progressBar = new QProgressBar(widget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // A new QProgressBar stands below its minimum and shows no text; setting 0 makes it read 0%
    // from the start.
    progressBar->setValue(0);
    verticalLayout_2->addWidget(progressBar);
    downloadInfoLabel = new SqueezeLabel(widget);
    downloadInfoLabel->setObjectName(QStringLiteral("downloadInfoLabel"));
    set_policy(downloadInfoLabel, QSizePolicy::Expanding, QSizePolicy::Preferred);
    downloadInfoLabel->setMinimumSize(0, 0);
    verticalLayout_2->addWidget(downloadInfoLabel);
    horizontalLayout->addWidget(widget);

    widget_buttons = new QWidget(row);
    widget_buttons->setObjectName(QStringLiteral("widget_buttons"));
    set_policy(widget_buttons, QSizePolicy::Preferred, QSizePolicy::Expanding);
    widget_buttons->setStyleSheet(QStringLiteral("QWidget { background: #333333; }"));
    verticalLayout = new QVBoxLayout(widget_buttons);
    // Holds the column at its layout's size hint, whatever the row's height. Hidden buttons do not
    // count in that hint, so hiding one makes the column shorter.
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addItem(new QSpacerItem(17, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    tryAgainButton = button(widget_buttons, "tryAgainButton", "Relancer");
    // Relancer and Pause start disabled and must be enabled by the code that runs the transfer;
    // the other three buttons can be clicked at once.
    tryAgainButton->setEnabled(false);
    verticalLayout->addWidget(tryAgainButton);
    pauseButton = button(widget_buttons, "pauseButton", "Pause");
    pauseButton->setEnabled(false);
    verticalLayout->addWidget(pauseButton);
    stopButton = button(widget_buttons, "stopButton", "Stop");
    verticalLayout->addWidget(stopButton);
    openButton = button(widget_buttons, "openButton", "Ouvrir");
    set_policy(openButton, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout->addWidget(openButton);
    openRepButton = button(widget_buttons, "openRepButton", "Ouvrir dossier");
    verticalLayout->addWidget(openRepButton);
    verticalLayout->addItem(new QSpacerItem(17, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Stretch 0 with right alignment keeps the buttons against the right edge when the row is
    // widened.
    horizontalLayout->addWidget(widget_buttons, 0, Qt::AlignRight);
}
