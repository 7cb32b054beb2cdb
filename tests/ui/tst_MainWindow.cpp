#include "ui/MainWindow.h"

#include "app/ApplicationSetup.h"
#include "app/ConfigurationManager.h"
#include "support/WindowHarness.h"
#include "support/FakeHidBackend.h"
#include "support/TestEnvironment.h"
#include "ui/DeviceStatusView.h"
#include "ui/MessageBox.h"
#include "ui/UpdateHistoryDialog.h"
#include "update/DownloadAgent.h"
#include "workflow/UpdateWorkflow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStateMachine>
#include <QtTest>

#include <memory>

namespace PelkPlus {

namespace {

// The workflow's steps: the signals of its own class, which its state machine and the faces' regions
// move on.
QStringList stepsOf(const QObject* workflow)
{
    QStringList steps;
    const QMetaObject* meta = workflow->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            steps << QString::fromLatin1(meta->method(i).name());
    }
    return steps;
}

QStringList visibleEntries(const QMenu* menu)
{
    QStringList entries;
    const auto actions = menu->actions();
    for (const QAction* action : actions) {
        if (action->isVisible() && !action->isSeparator())
            entries << action->text();
    }
    return entries;
}

QWidget* layoutWidget(QWidget* parent, int index)
{
    QLayoutItem* item = parent->layout()->itemAt(index);
    return item ? item->widget() : nullptr;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void metaObject();
    void firstSize();
    void startScreen();
    void panelLayout();
    void pagesLayout();
    void modelLogos();
    void makerLogoIsDarkened();
    void fileMenuFollowsControlKey();
    void advancedMenuEntries();
    void advancedMenuFromKeyboard();
    void keyboardPaths_data();
    void keyboardPaths();
    void helpMenu();
    void signalsOfButtonsAndActions_data();
    void signalsOfButtonsAndActions();
    void showMessageReturnsAtOnce();
    void exitClosesWindow();
    void progressTextsWrap();
    void emptyListShowsFocus();
    void historyShowsLocalTime();

private:
    QMenu* menu(const QString& title) const;
    QAction* action(const QString& text) const;
    UpdateWorkflow* workflow() const { return window->findChild<UpdateWorkflow*>(); }
    QWidget* statusWidget() const { return window->findChild<QWidget*>(QStringLiteral("statusWidget")); }

    std::unique_ptr<FakeHidBackend> bus;
    std::unique_ptr<MainWindow> window;
};

QMenu* TestMainWindow::menu(const QString& title) const
{
    const auto actions = window->menuBar()->actions();
    for (QAction* action : actions) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

QAction* TestMainWindow::action(const QString& text) const
{
    const auto actions = window->findChildren<QAction*>();
    for (QAction* action : actions) {
        if (QString(action->text()).remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&')))
            return action;
    }
    return nullptr;
}

void TestMainWindow::initTestCase()
{
    // An empty USB bus, so that the window's device monitor finds nothing on the machine's own.
    bus = std::make_unique<FakeHidBackend>();
}

void TestMainWindow::init()
{
    window = std::make_unique<MainWindow>();
    // Dialogs answer "cancelled" at once, so actions that open one never block the test.
    window->setDialogProvider(new ScriptedDialogs);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainWindow::cleanup()
{
    window.reset();
}

void TestMainWindow::metaObject()
{
    QCOMPARE(window->metaObject()->className(), "PelkPlus::MainWindow");
    const QMetaObject* meta = workflow()->metaObject();

    // Each step can carry a transition of a face's region: argument-less and public, and a
    // transition on it is taken when it is emitted. Emitted by a workflow of their own that is not
    // started, so that no machine but the test's moves.
    const QStringList steps = stepsOf(workflow());
    QVERIFY(
        steps.contains(QStringLiteral("deviceReady")) && steps.contains(QStringLiteral("updateFinished")));
    UpdateWorkflow idle;
    for (const QString& step : steps) {
        const QMetaMethod method = meta->method(meta->indexOfSignal(qPrintable(step + QStringLiteral("()"))));
        QVERIFY2(method.access() == QMetaMethod::Public, qPrintable(step));
        QStateMachine machine;
        auto* from = new QState(&machine);
        auto* to = new QState(&machine);
        QVERIFY2(from->addTransition(&idle, QByteArray::number(QSIGNAL_CODE) + method.methodSignature(), to),
            qPrintable(step));
        machine.setInitialState(from);
        machine.start();
        QTRY_VERIFY(from->active());
        QVERIFY(method.invoke(&idle, Qt::DirectConnection));
        QTRY_VERIFY2(to->active(), qPrintable(step));
    }
}

void TestMainWindow::firstSize()
{
    QCOMPARE(window->sizeHint(), QSize(750, 500));
    QCOMPARE(window->size(), QSize(750, 500));
}

void TestMainWindow::startScreen()
{
    auto* baseLogo = window->findChild<QLabel*>(QStringLiteral("baseLogo"));
    auto* plusLogo = window->findChild<QLabel*>(QStringLiteral("plusLogo"));
    QVERIFY(baseLogo && plusLogo);
    QTRY_VERIFY(baseLogo->isVisible());
    QVERIFY(plusLogo->isVisible());

    auto* status = window->findChild<DeviceStatusView*>(QStringLiteral("deviceInfo"));
    QVERIFY(status);
    QTRY_COMPARE(status->property("text").toString(), QStringLiteral("No device connected"));

    auto* pages = window->findChild<QStackedWidget*>();
    QVERIFY(pages);
    QTRY_COMPARE(pages->currentIndex(), 0);
    auto* prompt = qobject_cast<QLabel*>(pages->currentWidget());
    QVERIFY(prompt);
    QCOMPARE(prompt->text(), QStringLiteral("Please connect a PELK device."));
    QCOMPARE(prompt->alignment(), Qt::AlignCenter);

    auto* startUpdate = window->findChild<QPushButton*>(QStringLiteral("startUpdateButton"));
    QVERIFY(startUpdate);
    QCOMPARE(startUpdate->text(), QStringLiteral("Start Update"));
    QVERIFY(!startUpdate->isEnabled());

    for (const char* text : { "Install MCU Firmware...", "Install DSP Firmware...", "Install Styles...",
             "Install Ensemble Audio...", "List All Components" }) {
        QAction* install = action(QString::fromLatin1(text));
        QVERIFY2(install, text);
        QVERIFY2(!install->isEnabled(), text);
    }
    QAction* manifestUrl = action(QStringLiteral("Set Manifest URL..."));
    QVERIFY(manifestUrl);
    QVERIFY(manifestUrl->isEnabled());

    // The panel is black and the device text white.
    QVERIFY(statusWidget()->styleSheet().contains(QStringLiteral("background-color: rgb(0,0,0)")));
    const QImage panel = statusWidget()->grab().toImage();
    QCOMPARE(QColor(panel.pixel(panel.width() / 2, panel.height() - 60)), QColor(Qt::black));
    QCOMPARE(status->findChild<QLabel*>()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

void TestMainWindow::panelLayout()
{
    QWidget* panel = statusWidget();
    QVERIFY(panel);
    auto* layout = qobject_cast<QVBoxLayout*>(panel->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins());
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(layout->count(), 5);
    QCOMPARE(layoutWidget(panel, 0)->objectName(), QStringLiteral("baseLogo"));
    QCOMPARE(layoutWidget(panel, 1)->objectName(), QStringLiteral("plusLogo"));
    QCOMPARE(layoutWidget(panel, 2)->objectName(), QStringLiteral("deviceInfo"));
    QVERIFY(layout->itemAt(3)->spacerItem());
    QCOMPARE(layout->stretch(3), 1);
    QCOMPARE(layoutWidget(panel, 4)->objectName(), QStringLiteral("makerLogo"));

    // The panel on the left, the pages on the right.
    QWidget* central = window->centralWidget();
    QCOMPARE(central->layout()->contentsMargins(), QMargins());
    QCOMPARE(layoutWidget(central, 0), panel);
    QCOMPARE(layoutWidget(central, 1), window->findChild<QStackedWidget*>());
    QVERIFY(panel->geometry().right() < window->findChild<QStackedWidget*>()->geometry().left());
}

void TestMainWindow::pagesLayout()
{
    auto* pages = window->findChild<QStackedWidget*>();
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->contentsMargins(), QMargins());

    QWidget* selection = pages->widget(1);
    QStringList selectionOrder;
    for (int i = 0; i < selection->layout()->count(); ++i)
        selectionOrder << layoutWidget(selection, i)->objectName();
    QCOMPARE(selectionOrder,
        QStringList({ "checkUpdatesButton", "resultBox", "stoppedOffer", "warningsBox", "updatesHeading",
            "catalogueNote", "componentList", "estimateLabel", "otherDevicesNote", "startUpdateButton",
            "cancelCheckButton" }));
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("checkUpdatesButton"))->text(),
        QStringLiteral("Check for Latest Updates"));
    for (int box : { 1, 3, 4 })
        QVERIFY(qobject_cast<MessageBox*>(layoutWidget(selection, box)));
    // Nothing to say about an update before one ran, and none to finish.
    QVERIFY(layoutWidget(selection, 1)->isHidden() && layoutWidget(selection, 2)->isHidden());
    QVERIFY(qobject_cast<QListWidget*>(layoutWidget(selection, 6)));

    QWidget* progress = pages->widget(2);
    auto* progressLayout = qobject_cast<QVBoxLayout*>(progress->layout());
    QCOMPARE(progressLayout->spacing(), 15);
    QStringList progressOrder;
    for (int i = 0; i < progressLayout->count() - 1; ++i)
        progressOrder << layoutWidget(progress, i)->objectName();
    QCOMPARE(progressOrder,
        QStringList({ "componentLabel", "downloadLabel", "downloadProgress", "installLabel",
            "installProgress", "overallLabel", "sleepWarning", "statusMessage" }));
    QVERIFY(progressLayout->itemAt(progressLayout->count() - 1)->spacerItem());

    for (const char* name : { "downloadProgress", "installProgress" }) {
        auto* bar = window->findChild<QProgressBar*>(QString::fromLatin1(name));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
    }

    auto* componentLabel = window->findChild<QLabel*>(QStringLiteral("componentLabel"));
    QLabel plain;
    QCOMPARE(componentLabel->font().pointSize(), plain.font().pointSize() + 4);
    QCOMPARE(componentLabel->font().weight(), 75);
}

void TestMainWindow::modelLogos()
{
    auto* baseLogo = window->findChild<QLabel*>(QStringLiteral("baseLogo"));
    auto* plusLogo = window->findChild<QLabel*>(QStringLiteral("plusLogo"));
    // 800 by 310 pixels cut from each logo, scaled to a width of 200.
    QCOMPARE(baseLogo->pixmap(Qt::ReturnByValue).size(), QSize(200, 78));
    QCOMPARE(plusLogo->pixmap(Qt::ReturnByValue).size(), QSize(200, 78));
    QVERIFY(baseLogo->pixmap(Qt::ReturnByValue).toImage() != plusLogo->pixmap(Qt::ReturnByValue).toImage());

    // The part of the artwork with the model's name, pixels 100 to 899 across and 290 to 599 down.
    const QImage source(QStringLiteral(":/images/pelk_logo_plus.png"));
    QCOMPARE(source.size(), QSize(987, 948));
    const QImage expected = source.copy(QRect(QPoint(100, 290), QPoint(899, 599)))
                                .scaledToWidth(200, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(plusLogo->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32), expected);
}

void TestMainWindow::makerLogoIsDarkened()
{
    auto* makerLogo = window->findChild<QLabel*>(QStringLiteral("makerLogo"));
    QVERIFY(makerLogo->alignment() & Qt::AlignHCenter);
    const QImage shown
        = makerLogo->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(100, 32));

    const QImage original = QImage(QStringLiteral(":/images/quellor_logo.png"))
                                .scaledToWidth(100, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(original.size(), shown.size());

    // A translucent dark red (15, 0, 0, 150) laid over the logo: opaque pixels keep 105/255 of
    // their colour, transparent ones become that red.
    int opaqueChecked = 0;
    int clearChecked = 0;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            const QRgb before = original.pixel(x, y);
            const QRgb after = shown.pixel(x, y);
            if (qAlpha(before) == 255) {
                QVERIFY(qAbs(qGreen(after) - qGreen(before) * 105 / 255) <= 2);
                QVERIFY(qAbs(qBlue(after) - qBlue(before) * 105 / 255) <= 2);
                QVERIFY(qAbs(qRed(after) - (15 * 150 + qRed(before) * 105) / 255) <= 2);
                QCOMPARE(qAlpha(after), 255);
                ++opaqueChecked;
            } else if (qAlpha(before) == 0) {
                QVERIFY(qAbs(qAlpha(after) - 150) <= 1);
                QVERIFY(qAbs(qRed(after) - 15) <= 2);
                QCOMPARE(qGreen(after), 0);
                ++clearChecked;
            }
        }
    }
    QVERIFY(opaqueChecked > 0);
    QVERIFY(clearChecked > 0);
}

void TestMainWindow::fileMenuFollowsControlKey()
{
    QMenu* fileMenu = menu(QStringLiteral("&File"));
    QVERIFY(fileMenu);

    auto open = [&](bool control) {
        if (control)
            QTest::keyPress(window.get(), Qt::Key_Control, Qt::ControlModifier);
        else
            QTest::keyRelease(window.get(), Qt::Key_Control, Qt::NoModifier);
        fileMenu->popup(window->mapToGlobal(QPoint(0, 0)));
        const QStringList entries = visibleEntries(fileMenu);
        fileMenu->hide();
        return entries;
    };

    const QStringList plain
        = { "Install Update &Bundle...", "Check for &New Version of Pelk Updater", "E&xit" };
    QCOMPARE(open(false), plain);
    QCOMPARE(open(true),
        QStringList(
            { "&Advanced", "Install Update &Bundle...", "Check for &New Version of Pelk Updater", "E&xit" }));
    QCOMPARE(open(false), plain);

    // The entry is the Advanced submenu itself.
    QCOMPARE(fileMenu->actions().first()->menu()->title(), QStringLiteral("&Advanced"));
    QCOMPARE(action(QStringLiteral("E&xit"))->menuRole(), QAction::QuitRole);
}

void TestMainWindow::advancedMenuEntries()
{
    QMenu* advanced = menu(QStringLiteral("&File"))->actions().first()->menu();
    QVERIFY(advanced);
    QStringList entries;
    const auto actions = advanced->actions();
    for (const QAction* entry : actions)
        entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
    QCOMPARE(entries,
        QStringList({ "Install &MCU Firmware...", "Install &DSP Firmware...", "Install &Styles...",
            "Install &Ensemble Audio...", "-", "&List All Components", "-", "Set Manifest &URL..." }));

    // The install actions share one group, which the workflow switches on and off as a whole.
    auto* group = window->findChild<QActionGroup*>();
    QVERIFY(group);
    QCOMPARE(group->actions().size(), 5);
    QVERIFY(!group->actions().contains(action(QStringLiteral("Set Manifest URL..."))));
}

void TestMainWindow::advancedMenuFromKeyboard()
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QMenu* advanced = menu(QStringLiteral("&File"))->actions().first()->menu();
    QVERIFY(!advanced->isVisible());
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(advanced->isVisible());
    // No device: the install entries are off, so the keyboard starts on the catalogue's URL.
    QVERIFY(advanced->activeAction());
    QCOMPARE(advanced->activeAction()->text(), QStringLiteral("Set Manifest &URL..."));
    QTest::keyClick(advanced, Qt::Key_Escape);
    QTRY_VERIFY(!advanced->isVisible());
}

void TestMainWindow::keyboardPaths_data()
{
    // Each page's widgets in the order Tab visits them; Return presses a focused button.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("update list") << "selectionPage"
                                 << QStringList { "checkUpdatesButton", "finishStoppedButton",
                                        "dropStoppedButton", "componentList", "startUpdateButton" };
}

void TestMainWindow::keyboardPaths()
{
    QFETCH(QString, page);
    QFETCH(QStringList, order);

    auto* pageWidget = window->findChild<QWidget*>(page);
    QVERIFY(pageWidget);
    for (int i = 0; i + 1 < order.size(); ++i) {
        auto* from = pageWidget->findChild<QWidget*>(order.at(i));
        QVERIFY2(from, qPrintable(order.at(i)));
        QWidget* next = from->nextInFocusChain();
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        QCOMPARE(next ? next->objectName() : QString(), order.at(i + 1));
    }
    const auto buttons = pageWidget->findChildren<QPushButton*>();
    for (const QPushButton* button : buttons)
        QVERIFY2(button->autoDefault(), qPrintable(button->objectName()));
}

void TestMainWindow::helpMenu()
{
    QMenu* help = menu(QStringLiteral("&Help"));
    QVERIFY(help);
    QCOMPARE(help->actions().size(), 5);
    QCOMPARE(help->actions().first()->text(), QStringLiteral("&About Pelk Updater..."));
    QVERIFY(help->actions().at(1)->isSeparator());
    QStringList support;
    for (const QAction* entry : help->actions().mid(2))
        support.append(entry->text());
    QCOMPARE(
        support, QStringList({ "Update &History...", "Show &Log Folder", "Save &Diagnostics Report..." }));
    QCOMPARE(help->actions().first()->menuRole(), QAction::AboutRole);
    QCOMPARE(window->menuBar()->actions().size(), 2);
}

void TestMainWindow::signalsOfButtonsAndActions_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    QTest::newRow("check for latest updates") << "checkUpdatesButton"
                                              << "checkUpdatesRequest";
    QTest::newRow("list all components") << "List All Components"
                                         << "forceInstallAllComponentsRequest";
    QTest::newRow("check for new version") << "Check for New Version of Pelk Updater"
                                           << "checkAppUpdatesRequest";
    QTest::newRow("component download failed") << "downloadAgent"
                                               << "downloadFailure";
    QTest::newRow("install action") << "Install Styles..."
                                    << "";
    // Pressing it asks the engine to start the update: its command, not a signal of the window's.
    QTest::newRow("start update") << "startUpdateButton"
                                  << "updateStartRequested";
}

void TestMainWindow::signalsOfButtonsAndActions()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);

    // The workflow's own signals and the request that starts an update.
    const QStringList spied = stepsOf(workflow()) + QStringList { "updateStartRequested" };
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const QString& name : spied) {
        const QByteArray signature = QByteArray::number(QSIGNAL_CODE) + name.toLatin1() + "()";
        spies.push_back(std::make_unique<QSignalSpy>(workflow(), signature.constData()));
    }

    window->findChild<QActionGroup*>()->setEnabled(true);
    if (source == QStringLiteral("downloadAgent")) {
        const auto agents = workflow()->findChildren<DownloadAgent*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(agents.size(), 1);
        emit agents.first()->failed(QStringLiteral("Connection refused"));
    } else if (auto* button = window->findChild<QPushButton*>(source)) {
        button->setEnabled(true);
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        QAction* trigger = action(source);
        QVERIFY(trigger);
        trigger->trigger();
    }
    QCoreApplication::processEvents();

    for (int i = 0; i < spied.size(); ++i) {
        const int expectedCount = spied.at(i) == expected ? 1 : 0;
        QVERIFY2(spies.at(size_t(i))->count() == expectedCount, qPrintable(spied.at(i)));
    }
}

void TestMainWindow::showMessageReturnsAtOnce()
{
    window->showMessage(QMessageBox::Critical, QStringLiteral("Connection Failure"),
        QStringLiteral("Failed to connect to device."));

    const auto boxes = window->findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes.first();
    QVERIFY(box->isVisible());
    QVERIFY(box->isModal());
    QCOMPARE(box->parentWidget(), window.get());
    QCOMPARE(box->text(), QStringLiteral("Failed to connect to device."));
    QCOMPARE(box->windowTitle(), QStringLiteral("Connection Failure"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));

    box->close();
    QTRY_VERIFY(box.isNull());
}

void TestMainWindow::exitClosesWindow()
{
    QVERIFY(window->isVisible());
    action(QStringLiteral("E&xit"))->trigger();
    QVERIFY(!window->isVisible());
}

// A step text longer than the page takes more lines: the window need not grow for it.
void TestMainWindow::progressTextsWrap()
{
    const auto* pages = window->findChild<QStackedWidget*>();
    for (const char* name :
        { "componentLabel", "downloadLabel", "installLabel", "overallLabel", "estimateLabel" }) {
        window->findChild<QLabel*>(QLatin1String(name))
            ->setText(QStringLiteral("Installing a long file name, ").repeated(20));
        QVERIFY2(pages->minimumSizeHint().width() <= pages->width(), name);
    }
}

void TestMainWindow::emptyListShowsFocus()
{
    auto* pages = window->findChild<QStackedWidget*>();
    pages->setCurrentIndex(1);
    auto* list = window->findChild<QListWidget*>(QStringLiteral("componentList"));
    QCOMPARE(list->count(), 0);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    const QImage unfocused = list->grab().toImage();
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    QVERIFY(list->grab().toImage() != unfocused);
}

void TestMainWindow::historyShowsLocalTime()
{
    qputenv("TZ", "IST-5:30");
    UpdateHistoryEntry entry;
    entry.time = QDateTime(QDate(2026, 12, 9), QTime(5, 0), Qt::UTC);
    // As an older updater wrote it, token and all.
    entry.source = QStringLiteral("https://publisher:hunter2@127.0.0.1/mp.bin?token=hunter2");
    const UpdateHistoryDialog dialog({ entry });
    const auto* table = dialog.findChild<QTableWidget*>();
    const QStringList cells
        = { table->horizontalHeaderItem(1)->text(), table->item(0, 1)->text(), table->item(0, 8)->text() };
    qunsetenv("TZ");
    QCOMPARE(cells, QStringList({ "Local Time", "2026-12-09 10:30:00 IST", "https://127.0.0.1/mp.bin?..." }));
}

} // namespace PelkPlus

namespace {

// Whatever the workflow fetches stays on this machine: nothing listens at this address.
struct MainWindowTest : PelkPlus::WindowTest
{
    MainWindowTest(int& argc, char** argv)
        : WindowTest(argc, argv)
    {
        configuration.setManifestUrl(QUrl(QStringLiteral("http://127.0.0.1:9/update-manifest.xml")));
    }
};

} // namespace

PELK_TEST_MAIN(PelkPlus::TestMainWindow, MainWindowTest)

#include "tst_MainWindow.moc"
