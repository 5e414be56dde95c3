/*
 * Shows an integrity check as it runs: a bar that moves file by file, a scrolling column of
 * messages and a final verdict. follow() connects the check's signals to the slots, which add
 * labels to the column or move the bar. The button's text is the window's state:
 * handle_close_or_stop() reads it to choose between asking for a stop and closing. A stop only
 * sets stopped_by_user and emits user_stopped; the window stays open until end_check() turns the
 * button back.
 */
#include "export/IntegrityDialog.h"

#include "export/IntegrityCheck.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const char kWaitingBarStyle[] =
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center;color:black; font: 14px; "
    "background-color: rgba(255,255,255,0.2); padding-top:3px; padding-bottom:3px; }"
    "QProgressBar::chunk { background-color: gray; width: 20px; }";

// Returns a whole sheet, since setStyleSheet() replaces the previous one. It sets no text colour,
// so that comes from the dialog's theme.
QString final_bar_style(const QString &colour)
{
    return QStringLiteral("QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; "
                          "font-weight: bold; font-size: 14px; background-color: rgba(255,255,255,0.2);"
                          "padding-top:3px; padding-bottom:3px; }QProgressBar::chunk { background-color: ")
        + colour + QStringLiteral("; width: 20px; }");
}

} // namespace

IntegrityDialog::IntegrityDialog(QString folder, QString day, QWidget *parent)
    : QDialog(parent), folder_text(std::move(folder)), day_text(std::move(day))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowModality(Qt::ApplicationModal);
    if (is_dark_theme())
        apply_dark_style();
    else
        apply_light_style();
    setup_form();
}

// Connections are of Qt's automatic kind: a signal emitted in another thread is queued and its
// slot runs in the window's thread, where widgets may be touched. Call it once per check, as a
// second call would connect again and show each message twice.
void IntegrityDialog::follow(IntegrityCheck *check)
{
    connect(check, &IntegrityCheck::hash_file_found, this, &IntegrityDialog::is_hash_file_found);
    connect(check, &IntegrityCheck::file_count, this, &IntegrityDialog::get_file_count);
    connect(check, &IntegrityCheck::file_count_check, this, &IntegrityDialog::is_file_count_check);
    connect(check, &IntegrityCheck::file_count_differences, this, &IntegrityDialog::file_count_differences);
    connect(check, &IntegrityCheck::start_check, this, &IntegrityDialog::start_check);
    connect(check, &IntegrityCheck::end_check, this, &IntegrityDialog::end_check);
    connect(check, &IntegrityCheck::begin_check_file, this, &IntegrityDialog::begin_check_file);
    connect(check, &IntegrityCheck::end_check_file, this, &IntegrityDialog::end_check_file);
    connect(this, &IntegrityDialog::user_stopped, check, &IntegrityCheck::user_stop);
}

// Half of the 0 to 255 lightness scale is the limit: a #121212 window has lightness 18 and is
// dark, #F0F0F0 has 240 and is light.
bool IntegrityDialog::is_dark_theme() const
{
    return palette().color(palette().currentColorGroup(), QPalette::Window).lightness() < 128;
}

void IntegrityDialog::apply_dark_style()
{
    setStyleSheet(QStringLiteral(
        "QWidget { background-color: #121212; color: #EEEEEE; }"
        "QLabel { color: #EEEEEE; }"
        "QPushButton { background-color: #2E2E2E; color: #FFFFFF; border: 1px solid #444; padding: 6px 12px; }"
        "QPushButton:hover { background-color: #3E3E3E; }"
        "QProgressBar { border: 1px solid #555; border-radius: 5px; text-align: center; font: 14px; "
        "background-color: #1E1E1E; color: white; padding-top: 3px; padding-bottom: 3px; }"
        "QProgressBar::chunk { background-color: #00C853; width: 20px; }"));
}

void IntegrityDialog::apply_light_style()
{
    setStyleSheet(QStringLiteral(
        "QWidget { background-color: palette(window); color: black; }"
        "QLabel { color: black; }"
        "QPushButton { background-color: #f0f0f0; color: black; border: 1px solid #aaa; padding: 6px 12px; }"
        "QPushButton:hover { background-color: #e0e0e0; }"
        "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; font: 14px; "
        "background-color: rgba(255,255,255,0.2); color: black; padding-top: 3px; padding-bottom: 3px; }"
        "QProgressBar::chunk { background-color: gray; width: 20px; }"));
}

void IntegrityDialog::setup_form()
{
    auto *main = new QVBoxLayout(this);
    main->setSpacing(15);
    main->setContentsMargins(20, 20, 20, 20);

    auto *title = new QLabel(QStringLiteral("Vérification d'intégrité de la journée du ") + day_text, this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    main->addWidget(title);

    auto *folder = new QLabel(QLatin1Char('[') + folder_text + QLatin1Char(']'), this);
    folder->setAlignment(Qt::AlignCenter);
    folder->setStyleSheet(QStringLiteral("font: 10px;"));
    main->addWidget(folder);

    auto *row = new QWidget(this);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *row_layout = new QHBoxLayout(row);
    progress_bar = new QProgressBar(row);
    progress_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    progress_bar->setMinimumHeight(30);
    // A new progress bar has a value below its minimum and then shows no text; 0 makes the waiting
    // text appear.
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("Vérification en attente ..."));
    progress_bar->setStyleSheet(QString::fromLatin1(kWaitingBarStyle));
    row_layout->addWidget(progress_bar);
    main->addWidget(row);

    // A day with many differences lists them all: they scroll, and "Fermer"
    // stays on the screen.
    auto *scroll = new QScrollArea(this);
    // fit_screen() looks the area up by this name; the two strings must stay equal.
    scroll->setObjectName(QStringLiteral("integrity_messages"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *messages = new QWidget(scroll);
    messages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    messages_layout = new QVBoxLayout(messages);
    // Makes the column's minimum and maximum size follow its labels, so that it grows as messages
    // are added and the area knows when to scroll.
    messages_layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    scroll->setWidget(messages);
    main->addWidget(scroll, 1);

    action_button = new QPushButton(QStringLiteral("Fermer"), this);
    action_button->setStyleSheet(QStringLiteral("padding: 6px 12px; font: 12px;"));
    main->addWidget(action_button, 0, Qt::AlignCenter);
    connect(action_button, &QPushButton::clicked, this, &IntegrityDialog::handle_close_or_stop);
}

// The label is created without a parent; addWidget() gives it to the messages widget, which then
// owns it. An empty style leaves it the theme's colours.
void IntegrityDialog::add_message(const QString &text, const QString &style)
{
    auto *label = new QLabel(text);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    messages_layout->addWidget(label);
    fit_screen();
}

// Fits again at show time, because the last step of fit_screen() is skipped while the window is
// hidden.
void IntegrityDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fit_screen();
}

// What the window manager adds around the window (title bar, borders).
constexpr int kWindowFrame = 48;

// Gives the message area the height its content wants, up to what the screen leaves. With 1040
// pixels available and 200 taken by the rest, the limit is 1040 - 200 - 48 = 792: 300 pixels of
// messages get 300, 2000 get 792 and a scroll bar.
void IntegrityDialog::fit_screen()
{
    const QScreen *on = screen();
    if (!on)
        return;
    const QRect room = on->availableGeometry();
    setMaximumHeight(room.height());
    // Grows with its messages up to the screen's height, then scrolls.
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("integrity_messages"));
    if (scroll && scroll->widget()) {
        const int wanted = scroll->widget()->sizeHint().height() + 2 * scroll->frameWidth();
        // The area's own share is taken out of the layout's wish; its earlier minimum counts when
        // larger than its hint, otherwise each new message would inflate the rest.
        const int others = layout()->sizeHint().height() - qMax(scroll->sizeHint().height(), scroll->minimumHeight());
        scroll->setMinimumHeight(qBound(0, wanted, room.height() - others - kWindowFrame));
    }
    // The maximum set above limits the window without its frame. With 1040 pixels available, a
    // 1040 pixel window in a 1070 pixel frame is cut to 1040 - 30 = 1010.
    if (isVisible() && frameGeometry().height() > room.height())
        resize(width(), room.height() - (frameGeometry().height() - height()));
}

void IntegrityDialog::is_hash_file_found(bool found)
{
    if (found)
        add_message(QStringLiteral("Fichier HASH trouvé : OK"), QString());
    else
        add_message(QStringLiteral("Fichier HASH trouvé : ERREUR"), QStringLiteral("color: red;"));
}

void IntegrityDialog::get_file_count(int count)
{
    total_files = count;
    progress_bar->setMaximum(count);
    add_message(QStringLiteral("Nombre de fichiers à vérifier : ") + QString::number(count), QString());
}

void IntegrityDialog::is_file_count_check(bool ok)
{
    if (ok) {
        add_message(QStringLiteral("Intégrité du compte de fichiers : OK"), QString());
    } else {
        add_message(QStringLiteral("Intégrité du compte de fichiers : ERREUR"), QStringLiteral("color: red;"));
        for (const QString &difference : std::as_const(pending_differences))
            add_message(difference, QStringLiteral("color: red;"));
    }
    pending_differences.clear();
}

// Only stores the list, so it has to arrive before the verdict that prints it; a second list
// replaces the first.
void IntegrityDialog::file_count_differences(const QStringList &differences)
{
    // Named as an altered file is; the check keeps the list bounded.
    pending_differences = differences;
}

// Puts the counters back to zero but leaves the bar's range, which get_file_count() sets. The new
// button text makes the next click a stop request.
void IntegrityDialog::start_check()
{
    files_started = 0;
    progress_bar->setValue(0);
    action_button->setText(QStringLiteral("Arrêter"));
    action_button->setEnabled(true);
    stopped_by_user = false;
    status_label = new QLabel(QStringLiteral("État de la vérification d'intégrité : EN COURS ..."));
    messages_layout->addWidget(status_label);
}

// Counts files begun, not finished: the third of 8 shows 3 * 100 / 8 = 37 %, and the last one
// shows 100 % while it is still being checked. Without a positive total the percentage stays 0.
void IntegrityDialog::begin_check_file(QString file)
{
    ++files_started;
    progress_bar->setValue(files_started);
    const int percent = total_files > 0 ? files_started * 100 / total_files : 0;
    progress_bar->setFormat(QString::number(percent) + QStringLiteral(" %  [ ") + file + QStringLiteral(" ]"));
}

void IntegrityDialog::end_check_file(QString file, bool ok)
{
    if (!ok)
        add_message(QStringLiteral("Erreur lors de la vérification du fichier : ") + file, QStringLiteral("color: red;"));
}

// A stop by the user comes before the result: valid is then not looked at, even if the check had
// finished by itself.
void IntegrityDialog::end_check(bool valid)
{
    QString status, bar, colour, closing, extra;
    if (stopped_by_user) {
        add_message(QStringLiteral("Vérification interrompue avant la fin."),
                    QStringLiteral("font-weight: bold; color: orange;"));
        status = QStringLiteral("État de la vérification : interrompue par l'utilisateur");
        bar = QStringLiteral("Vérification arrêtée");
        colour = QStringLiteral("grey");
    } else if (valid) {
        status = QStringLiteral("État de la vérification d'intégrité : OK");
        bar = QStringLiteral("Intégrité validée");
        colour = QStringLiteral("green");
        closing = QStringLiteral("Vérification d'intégrité terminée et validée");
    } else {
        status = QStringLiteral("État de la vérification d'intégrité : ERREUR");
        bar = QStringLiteral("Intégrité non valide");
        colour = QStringLiteral("red");
        closing = QStringLiteral("Vérification d'intégrité terminée et non conforme");
        extra = QStringLiteral("color: red;");
        // A range of 0 to 0 is Qt's busy bar, which shows no text, so the verdict needs a real
        // range.
        if (progress_bar->maximum() == 0)
            progress_bar->setMaximum(100);
        progress_bar->setValue(100);
    }
    // Null when the check ends without start_check() having come.
    if (status_label)
        status_label->setText(status);
    progress_bar->setFormat(bar);
    progress_bar->setStyleSheet(final_bar_style(colour));
    messages_layout->addSpacing(20);
    if (!closing.isEmpty()) {
        auto *label = new QLabel(closing);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("font-weight: bold;") + extra);
        messages_layout->addWidget(label);
    }
    // Makes the next click close the window, and enables the button again as a stop request had
    // disabled it.
    action_button->setText(QStringLiteral("Fermer"));
    action_button->setEnabled(true);
    action_button->setFocus();
}

// The flag is set and the button disabled before the signal is emitted: should the check answer at
// once, end_check() finds the flag, and its enabling of the button is not undone.
void IntegrityDialog::handle_close_or_stop()
{
    if (action_button->text() == QStringLiteral("Arrêter")) {
        stopped_by_user = true;
        add_message(QStringLiteral("Arrêt de la vérification demandé par l'utilisateur."), QStringLiteral("color: orange;"));
        action_button->setEnabled(false);
        emit user_stopped();
        return;
    }
    close();
}
