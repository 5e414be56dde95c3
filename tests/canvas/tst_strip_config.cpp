#include "canvas/BandeauConfig.h"
#include "settings/Settings.h"

#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {

const QByteArray kCameras = R"({"cameras":[
  {"camera_id":4,"camera_name":"Entrée","camera_isconnected":1},
  {"camera_id":7,"camera_name":"Parking","camera_isconnected":1},
  {"camera_id":9,"camera_name":"Quai","camera_isconnected":0}]})";

// The label of a form row's field.
QString label_of(QWidget *field)
{
    const QList<QFormLayout *> form = field->parentWidget() ? field->parentWidget()->findChildren<QFormLayout *>() : QList<QFormLayout *>();
    for (QFormLayout *layout : form)
        if (auto *label = qobject_cast<QLabel *>(layout->labelForField(field)))
            return label->text();
    return QString();
}

} // namespace

// The strip's settings dialog against a real server's camera list.
class TestStripConfig : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    QString m_base;
    QString key() const { return m_base + "-operateur"; }

    BandeauConfig *open_dialog()
    {
        auto *dialog = new BandeauConfig("SESS-CFG", "operateur", m_base, nullptr);
        if (!waitUntil([&] { return dialog->has_form() && dialog->isVisible(); }, 15000)) {
            delete dialog;
            return nullptr;
        }
        return dialog;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_base = "http://127.0.0.1:" + QString::number(m_server.port());
        m_server.on("GET", "/ctrl/cameras", HttpReply::json(kCameras));
    }

    void first_use_shows_the_defaults_and_ok_writes_the_choice()
    {
        TempHome home;
        LogCapture logs;
        auto *dialog = new BandeauConfig("SESS-CFG", "operateur", m_base, nullptr);
        QCOMPARE(dialog->windowTitle(), QString("Configuration du bandeau"));
        QVERIFY(!dialog->button_box()->button(QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(waitUntil([&] { return dialog->has_form() && dialog->isVisible(); }, 15000));
        QCOMPARE(m_server.requests("/ctrl/cameras").last().queryValue("key"), QString("SESS-CFG"));
        QVERIFY(!logs.contains("SESS-CFG"));
        QVERIFY(dialog->button_box()->button(QDialogButtonBox::Ok)->isEnabled());

        QCOMPARE(dialog->count_box()->currentText(), QString("4"));
        QCOMPARE(label_of(dialog->count_box()), QString("Nombre caméras "));
        QCOMPARE(label_of(dialog->orientation_box()), QString("Orientation "));
        QCOMPARE(label_of(dialog->quality_box()), QString("Qualité vidéo "));
        QCOMPARE(label_of(dialog->top_box()), QString("Premier plan "));
        QCOMPARE(label_of(dialog->overlay_box()), QString("Nom de la caméra incrusté "));
        QCOMPARE(label_of(dialog->motion_box()), QString("Vidéo sur détection "));
        QCOMPARE(dialog->orientation_box()->currentText(), QString("Horizontale"));
        QCOMPARE(dialog->quality_box()->count(), 4);
        QCOMPARE(dialog->quality_box()->itemText(3), QString("Qualité optimale (LAN)"));
        QCOMPARE(dialog->quality_box()->currentText(), QString("Par défaut"));
        QVERIFY(dialog->top_box()->isChecked() && dialog->overlay_box()->isChecked() && !dialog->motion_box()->isChecked());
        for (int i = 0; i < 8; ++i) {
            QComboBox *row = dialog->thumbnail_row(i);
            QCOMPARE(label_of(row), "Vignette " + QString::number(i + 1));
            QCOMPARE(row->isEnabled(), i < 4);
            QCOMPARE(row->count(), 3);
            QCOMPARE(row->currentText(), QString("Entrée"));
        }

        // Two tiles: the other rows are off at once; OK writes only those two.
        dialog->count_box()->setCurrentText("2");
        QVERIFY(!dialog->thumbnail_row(2)->isEnabled() && dialog->thumbnail_row(1)->isEnabled());
        dialog->thumbnail_row(1)->setCurrentIndex(2);
        dialog->orientation_box()->setCurrentIndex(1);
        dialog->quality_box()->setCurrentIndex(3);
        dialog->motion_box()->setChecked(true);
        QSignalSpy closed(dialog, &BandeauConfig::closed);
        dialog->button_box()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(closed.size(), 1);
        Settings settings(QString{});
        QCOMPARE(settings.get_bandeau_ActiveCams(key()), 2);
        QCOMPARE(settings.get_bandeau_orientation(key()), 1);
        QCOMPARE(settings.get_bandeau_qualite(key()), 3);
        QCOMPARE(settings.get_bandeau_motion(key()), 1);
        QCOMPARE(settings.get_bandeau_camera_id(key(), 0), 4);
        QCOMPARE(settings.get_bandeau_camera_id(key(), 1), 9);
        QCOMPARE(settings.get_bandeau_camera_index(key(), 1), 2);
        QCOMPARE(settings.get_bandeau_geometry(key()), QRect(-1, -1, -1, -1));
        delete dialog;

        // Opened again: the saved choice is shown.
        BandeauConfig *again = open_dialog();
        QVERIFY(again);
        QCOMPARE(again->count_box()->currentText(), QString("2"));
        QCOMPARE(again->orientation_box()->currentText(), QString("Verticale"));
        QCOMPARE(again->quality_box()->currentIndex(), 3);
        QVERIFY(again->motion_box()->isChecked());
        QCOMPARE(again->thumbnail_row(1)->currentText(), QString("Quai"));
        QVERIFY(!again->thumbnail_row(2)->isEnabled());

        // Cancel writes nothing.
        again->count_box()->setCurrentText("6");
        QSignalSpy cancelled(again, &BandeauConfig::closed);
        again->button_box()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(Settings(QString{}).get_bandeau_ActiveCams(key()), 2);
        delete again;
    }

    // A camera removed from the server's list since the strip was set: each
    // row comes back to its own camera, the missing one is said, and OK
    // without touching a row keeps every stored camera.
    void a_camera_removed_from_the_list_is_said_not_replaced()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString base = "http://127.0.0.1:" + QString::number(server.port());
        const QString strip = base + "-operateur";
        server.on("GET", "/ctrl/cameras", HttpReply::json(kCameras));
        auto open = [&] {
            auto *dialog = new BandeauConfig("SESS-CFG", "operateur", base, nullptr);
            if (!waitUntil([&] { return dialog->has_form() && dialog->isVisible(); }, 15000)) {
                delete dialog;
                return static_cast<BandeauConfig *>(nullptr);
            }
            return dialog;
        };
        BandeauConfig *first = open();
        QVERIFY(first);
        first->count_box()->setCurrentText("3");
        for (int i = 0; i < 3; ++i)
            first->thumbnail_row(i)->setCurrentIndex(i);
        QVERIFY(!first->missing_label());
        first->button_box()->button(QDialogButtonBox::Ok)->click();
        delete first;

        // "Parking" (7) is gone from the list.
        server.on("GET", "/ctrl/cameras", HttpReply::json(R"({"cameras":[
  {"camera_id":4,"camera_name":"Entrée","camera_isconnected":1},
  {"camera_id":9,"camera_name":"Quai","camera_isconnected":0}]})"));
        LogCapture logs;
        BandeauConfig *again = open();
        QVERIFY(again);
        QCOMPARE(again->thumbnail_row(0)->currentText(), QString("Entrée"));
        QCOMPARE(again->thumbnail_row(1)->currentText(), QString("Caméra 7 (absente)"));
        QCOMPARE(again->thumbnail_row(2)->currentText(), QString("Quai"));
        QVERIFY(again->missing_label());
        QVERIFY(again->missing_label()->text().contains("vignette 2 (caméra 7)"));
        QVERIFY(logs.contains("camera 7 no longer in the server's list"));
        again->button_box()->button(QDialogButtonBox::Ok)->click();
        delete again;
        Settings settings(QString{});
        QCOMPARE(settings.get_bandeau_ActiveCams(strip), 3);
        QCOMPARE(settings.get_bandeau_camera_id(strip, 0), 4);
        QCOMPARE(settings.get_bandeau_camera_id(strip, 1), 7);
        QCOMPARE(settings.get_bandeau_camera_id(strip, 2), 9);

        // Another camera chosen for the missing one is written as usual.
        BandeauConfig *chosen = open();
        QVERIFY(chosen);
        chosen->thumbnail_row(1)->setCurrentIndex(0);
        chosen->button_box()->button(QDialogButtonBox::Ok)->click();
        delete chosen;
        QCOMPARE(Settings(QString{}).get_bandeau_camera_id(strip, 1), 4);
    }

    // Stored values the form does not offer show as its nearest choice,
    // and OK writes that choice back, never a blank box's -1.
    void stored_values_out_of_range_show_and_write_what_the_form_offers()
    {
        TempHome home;
        Settings(QString{}).set_bandeau_config(key(), 12, 5, 9, 1, 1, 0);
        BandeauConfig *dialog = open_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->count_box()->currentText(), QString("8"));
        QCOMPARE(dialog->orientation_box()->currentText(), QString("Horizontale"));
        QCOMPARE(dialog->quality_box()->currentText(), QString("Par défaut"));
        for (int i = 0; i < 8; ++i)
            QVERIFY(dialog->thumbnail_row(i)->isEnabled());
        dialog->button_box()->button(QDialogButtonBox::Ok)->click();
        delete dialog;
        Settings settings(QString{});
        QCOMPARE(settings.get_bandeau_ActiveCams(key()), 8);
        QCOMPARE(settings.get_bandeau_orientation(key()), 0);
        QCOMPARE(settings.get_bandeau_qualite(key()), 0);
    }

    void an_empty_reply_tells_of_a_network_problem_and_ends_the_dialog()
    {
        TempHome home;
        TestHttpServer silent;
        QVERIFY(silent.listen());
        silent.on("GET", "/ctrl/cameras", HttpReply::ok(""));
        DialogAnswerer answerer;
        answerer.pressButton("OK");
        const QString base = "http://127.0.0.1:" + QString::number(silent.port());
        QPointer<BandeauConfig> dialog = new BandeauConfig("S", "operateur", base, nullptr);
        QSignalSpy closed(dialog.data(), &BandeauConfig::closed);
        QVERIFY(answerer.waitForDialogs(1, 15000));
        QCOMPARE(answerer.seen().first().title, QString("Erreur(s)"));
        QCOMPARE(answerer.seen().first().text, QString("Problème réseau détecté, veuillez recommencer."));
        QVERIFY(waitUntil([&] { return closed.size() == 1; }, 5000));
        QVERIFY(!dialog->has_form());
        // OK without a form writes nothing.
        dialog->accept();
        QCOMPARE(Settings(QString{}).get_bandeau_ActiveCams(base + "-operateur"), 0);
        QVERIFY(silent.waitForRequests("/ctrl/cameras", 1, 1000));
        delete dialog;
    }
};

OSTREL_TEST(TestStripConfig)
#include "tst_strip_config.moc"
