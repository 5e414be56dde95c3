#pragma once

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;
class SqueezeLabel;

// The form every progress row of the downloads panel is built on: an icon,
// the file name, a progress bar, a status line and the row's buttons.
class Ui_DownloadItem_Presentation
{
public:
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *fileIcon = nullptr;
    QWidget *widget = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    SqueezeLabel *fileNameLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    SqueezeLabel *downloadInfoLabel = nullptr;
    QWidget *widget_buttons = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QPushButton *tryAgainButton = nullptr;
    QPushButton *pauseButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *openRepButton = nullptr;

    void setupUi(QWidget *row);

    // The one-line progress-bar sheet rows and the panel put over the form's.
    static const char *const kProgressBarSheet;
};
