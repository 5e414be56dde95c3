#include "PageFixture.h"

#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"
#include "connection/MainConnectionWidget.h"
#include "connection/TitleDropWidget.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace pagetest;

class TestFavorisPage : public QObject
{
    Q_OBJECT
private slots:
    void smoke_render()
    {
        Deployment home;
        home.write_store(store_text({{0, "Quai", "127.0.0.2", "https://127.0.0.2/index.php", "", 0},
                                     {1, "Entrepôt", "127.0.0.3", "https://127.0.0.3/index.php", "", 1, "ops", "serv_auto_connect=true"},
                                     {2, "Bureau", "127.0.0.4", "https://127.0.0.4/index.php", "Nord", 0}},
                                    {{"Nord", "#00ff0000"}, {"Sud", ""}}));
        auto page = make_page(1060, 800);
        page->grab().save("/tmp/fp/page.png");
        for (FavorisTableView *t : page->favorite_tables()) {
            QWidget *b = t->property("groupWidget").value<QPointer<QWidget>>();
            qDebug() << t->frameWidth() << t->verticalHeader()->defaultSectionSize() << t->minimumHeight() << t->maximumHeight() << t->verticalHeader()->isHidden() << t->horizontalHeader()->isHidden();
            qDebug() << t->group_name() << t->geometry() << b->geometry() << t->model()->rowCount() << t->model()->columnCount();
        }
        for (QPushButton *b : page->bottom_bar()->findChildren<QPushButton *>())
            qDebug() << b->objectName() << b->geometry() << b->isVisible();
        qDebug() << page->global_groups_combo()->geometry();
    }
};

OSTREL_TEST(TestFavorisPage)
#include "tst_favoris_page.moc"
