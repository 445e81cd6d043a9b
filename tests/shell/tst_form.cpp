// The main window's form: widget tree, names, texts, properties, Tab order.

#include "clientaccess.h"
#include "dialogwatcher.h"
#include "isolatedsettings.h"

#include <QtTest>

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTranslator>

// Remembers every text looked up, and leaves the source text in place.
class RecordingTranslator : public QTranslator
{
public:
    // Each entry reads context|source text|disambiguation|n, with the disambiguation written only
    // as "set" or "none", so the test can filter entries by their context prefix.
    QStringList lookups;

    // Records the lookup and returns a null string, so the application falls back to the source
    // text and the window still shows its untranslated texts.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // translate is const, so the cast is needed to append to the member.
        const_cast<RecordingTranslator *>(this)->lookups.append(
            QString("%1|%2|%3|%4").arg(context, QString::fromUtf8(sourceText),
                                      disambiguation ? "set" : "none").arg(n));
        return QString();
    }
    // The default isEmpty reports true for a translator with no loaded data, which would make
    // installTranslator report failure; returning false lets the QVERIFY below pass.
    bool isEmpty() const override { return false; }
};

// Each test gets a fresh window built under isolated settings with a dialog watcher in place.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void widgetTree_data();
    void widgetTree();
    void textsGoThroughTranslate();
    void properties();
    void layouts();
    void fileMenu();
    void tabOrder();
    void cameraViewKeepsItsMinimumSize();

private:
    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<DialogWatcher> dialogs;
    std::unique_ptr<QuorvidClient> window;
};

// The window comes last, so its constructor runs with the isolated settings and the dialog watcher
// already installed.
void TestForm::init()
{
    settings = std::make_unique<IsolatedSettings>();
    dialogs = std::make_unique<DialogWatcher>();
    window = std::make_unique<QuorvidClient>();
}

// Reverse of init: the window goes before the helpers it was built under.
void TestForm::cleanup()
{
    window.reset();
    dialogs.reset();
    settings.reset();
}

// One row per object the form creates: object name, exact class name and the object name of its
// direct parent. Widgets are parented to the widget that owns the layout, not to the layout; for
// example cameraView sits in verticalLayout_2 but its parent is centralWidget.
void TestForm::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    const QList<std::array<const char *, 3>> rows = {
        {"actionServer_Settings", "QAction", "QuorvidClientClass"},
        {"actionExit", "QAction", "QuorvidClientClass"},
        {"centralWidget", "QWidget", "QuorvidClientClass"},
        {"horizontalLayout", "QHBoxLayout", "centralWidget"},
        {"verticalLayout_2", "QVBoxLayout", "horizontalLayout"},
        {"cameraView", "QLabel", "centralWidget"},
        {"statusLabel", "QLabel", "centralWidget"},
        {"verticalLayout", "QVBoxLayout", "horizontalLayout"},
        {"loginGroup", "QGroupBox", "centralWidget"},
        {"formLayout", "QFormLayout", "loginGroup"},
        {"usernameLabel", "QLabel", "loginGroup"},
        {"usernameEdit", "QLineEdit", "loginGroup"},
        {"passwordLabel", "QLabel", "loginGroup"},
        {"passwordEdit", "QLineEdit", "loginGroup"},
        {"captureButton", "QPushButton", "centralWidget"},
        {"loginButton", "QPushButton", "centralWidget"},
        {"registerButton", "QPushButton", "centralWidget"},
        {"menuBar", "QMenuBar", "QuorvidClientClass"},
        {"menuFile", "QMenu", "menuBar"},
        {"statusBar", "QStatusBar", "QuorvidClientClass"},
    };
    // The object name doubles as the row tag.
    for (const auto &row : rows)
        QTest::newRow(row[0]) << row[0] << row[1] << row[2];
}

// findChildren searches recursively, so requiring exactly one match also rules out a duplicate
// name anywhere under the window.
void TestForm::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    QCOMPARE(window->objectName(), QString("QuorvidClientClass"));
    const QList<QObject *> found = window->findChildren<QObject *>(name);
    QCOMPARE(found.size(), 1);
    // metaObject gives the most derived class, so a subclass of the expected type fails this
    // comparison.
    QCOMPARE(found.first()->metaObject()->className(), qPrintable(className));
    QVERIFY(found.first()->parent());
    QCOMPARE(found.first()->parent()->objectName(), parentName);
}

// The window from init has already translated its texts, so it is dropped and rebuilt while the
// recording translator is installed. The translator is removed before it goes out of scope.
void TestForm::textsGoThroughTranslate()
{
    window.reset();
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    window = std::make_unique<QuorvidClient>();
    QCoreApplication::removeTranslator(&translator);

    // Only lookups in the form's context count; section('|', 1) strips that context, turning
    // "QuorvidClientClass|Login|none|-1" into "Login|none|-1".
    QStringList formLookups;
    for (const QString &lookup : translator.lookups) {
        if (lookup.startsWith("QuorvidClientClass|"))
            formLookups.append(lookup.section('|', 1));
    }
    // The order is the order in which the form sets its texts; none of them has a disambiguation,
    // and n is -1 for each.
    const QStringList expected = {
        "Quorvid Client|none|-1", "Server Settings|none|-1", "Exit|none|-1",
        "Camera view|none|-1",    "Ready|none|-1",           "Login|none|-1",
        "Username:|none|-1",      "Password:|none|-1",       "拍照|none|-1",
        "登录|none|-1",            "注册|none|-1",             "File|none|-1",
    };
    QCOMPARE(formLookups, expected);

    // Because the translator returned null strings, every widget shows its source text.
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    QCOMPARE(window->windowTitle(), QString("Quorvid Client"));
    QCOMPARE(ui.actionServer_Settings->text(), QString("Server Settings"));
    QCOMPARE(ui.actionExit->text(), QString("Exit"));
    QCOMPARE(ui.loginGroup->title(), QString("Login"));
    QCOMPARE(ui.usernameLabel->text(), QString("Username:"));
    QCOMPARE(ui.passwordLabel->text(), QString("Password:"));
    QCOMPARE(ui.captureButton->text(), QString("拍照"));
    QCOMPARE(ui.loginButton->text(), QString("登录"));
    QCOMPARE(ui.registerButton->text(), QString("注册"));
    QCOMPARE(ui.menuFile->title(), QString("File"));
    // Neither action has a shortcut, and each tool tip equals its text, so no separate tool tip
    // text is set.
    for (QAction *action : {ui.actionServer_Settings, ui.actionExit}) {
        QVERIFY(action->shortcut().isEmpty());
        QVERIFY(action->toolTip() == action->text());
    }
}

// The window's designed width of 786 reappears as the width of the menu bar, whose height is 25.
void TestForm::properties()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    QCOMPARE(window->size(), QSize(786, 459));
    QCOMPARE(window->minimumSize(), QSize(0, 0));
    QCOMPARE(ui.cameraView->minimumSize(), QSize(480, 360));
    QCOMPARE(ui.cameraView->frameShape(), QFrame::Box);
    QCOMPARE(ui.cameraView->alignment(), Qt::AlignCenter);
    QCOMPARE(ui.cameraView->text(), QString("Camera view"));
    QCOMPARE(ui.passwordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(ui.usernameEdit->echoMode(), QLineEdit::Normal);
    QCOMPARE(ui.menuBar->geometry(), QRect(0, 0, 786, 25));
    QCOMPARE(window->menuBar(), ui.menuBar);
    QCOMPARE(window->statusBar(), ui.statusBar);
    QCOMPARE(window->centralWidget(), ui.centralWidget);
    // At start the status bar shows no message; status text goes to statusLabel instead.
    QVERIFY(ui.statusBar->currentMessage().isEmpty());
}

// horizontalLayout puts two columns side by side: the camera view above the status label at index
// 0, and the login column at index 1.
void TestForm::layouts()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    QCOMPARE(ui.horizontalLayout->spacing(), 6);
    QCOMPARE(ui.horizontalLayout->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(ui.horizontalLayout->count(), 2);
    QCOMPARE(ui.horizontalLayout->itemAt(0)->layout(), ui.verticalLayout_2);
    QCOMPARE(ui.horizontalLayout->itemAt(1)->layout(), ui.verticalLayout);

    QCOMPARE(ui.verticalLayout_2->spacing(), 6);
    QCOMPARE(ui.verticalLayout_2->count(), 2);
    QCOMPARE(ui.verticalLayout_2->itemAt(0)->widget(), ui.cameraView);
    QCOMPARE(ui.verticalLayout_2->itemAt(1)->widget(), ui.statusLabel);

    QCOMPARE(ui.verticalLayout->spacing(), 6);
    QCOMPARE(ui.verticalLayout->count(), 5);
    QCOMPARE(ui.verticalLayout->itemAt(0)->widget(), ui.loginGroup);
    QCOMPARE(ui.verticalLayout->itemAt(1)->widget(), ui.captureButton);
    QCOMPARE(ui.verticalLayout->itemAt(2)->widget(), ui.loginButton);
    QCOMPARE(ui.verticalLayout->itemAt(3)->widget(), ui.registerButton);
    // The fifth item is a spacer that is Minimum horizontally and Expanding vertically, so it
    // takes the spare height below the three buttons.
    QSpacerItem *spacer = ui.verticalLayout->itemAt(4)->spacerItem();
    QCOMPARE(spacer, ui.verticalSpacer);
    QCOMPARE(spacer->sizeHint(), QSize(20, 40));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // No item has a stretch factor, so spare space is shared out by size policies alone.
    for (QBoxLayout *box : std::initializer_list<QBoxLayout *>{ui.horizontalLayout, ui.verticalLayout_2, ui.verticalLayout}) {
        for (int i = 0; i < box->count(); ++i)
            QCOMPARE(box->stretch(i), 0);
    }

    QCOMPARE(ui.loginGroup->layout(), ui.formLayout);
    QCOMPARE(ui.formLayout->spacing(), 6);
    QCOMPARE(ui.formLayout->contentsMargins(), QMargins(11, 11, 11, 11));
    // There are three rows and the middle one is empty, so both of its roles return null.
    QCOMPARE(ui.formLayout->rowCount(), 3);
    QCOMPARE(ui.formLayout->itemAt(0, QFormLayout::LabelRole)->widget(), ui.usernameLabel);
    QCOMPARE(ui.formLayout->itemAt(0, QFormLayout::FieldRole)->widget(), ui.usernameEdit);
    QVERIFY(!ui.formLayout->itemAt(1, QFormLayout::LabelRole));
    QVERIFY(!ui.formLayout->itemAt(1, QFormLayout::FieldRole));
    QCOMPARE(ui.formLayout->itemAt(2, QFormLayout::LabelRole)->widget(), ui.passwordLabel);
    QCOMPARE(ui.formLayout->itemAt(2, QFormLayout::FieldRole)->widget(), ui.passwordEdit);
}

// The menu bar holds only File, which holds Server Settings, a separator and Exit; the two actions
// are owned by the window, not by the menu.
void TestForm::fileMenu()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    QCOMPARE(ui.menuBar->actions(), QList<QAction *>({ui.menuFile->menuAction()}));
    const QList<QAction *> entries = ui.menuFile->actions();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0], ui.actionServer_Settings);
    QVERIFY(entries[1]->isSeparator());
    QCOMPARE(entries[2], ui.actionExit);
    QCOMPARE(ui.actionServer_Settings->parent(), window.get());
    QCOMPARE(ui.actionExit->parent(), window.get());
}

// Tab moves focus only in an active window, so the window is shown and the test waits for
// activation first.
void TestForm::tabOrder()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    ui.usernameEdit->setFocus();
    // The focus change is delivered through events, so the comparison is retried until it lands.
    QTRY_COMPARE(QApplication::focusWidget(), ui.usernameEdit);
    const QList<QWidget *> chain = {ui.passwordEdit, ui.captureButton, ui.loginButton,
                                    ui.registerButton};
    for (QWidget *expected : chain) {
        // Each Tab goes to whichever widget has focus at that moment, and comparing object names
        // gives a readable failure message.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), expected->objectName());
    }

    // Typing a password shows mask characters only.
    ui.passwordEdit->setFocus();
    // The characters arrive as key events; text() keeps the plain value while displayText() shows
    // only the mask.
    QTest::keyClicks(ui.passwordEdit, "secret");
    QCOMPARE(ui.passwordEdit->text(), QString("secret"));
    QVERIFY(!ui.passwordEdit->displayText().contains("secret"));
}

// At 200x150 the layout must still keep the camera view at its 480x360 minimum. At 1200x800 the
// extra height must reach the view. The checks are retried because resizing is carried out through
// events.
void TestForm::cameraViewKeepsItsMinimumSize()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->resize(200, 150);
    QTRY_VERIFY(ui.cameraView->width() >= 480 && ui.cameraView->height() >= 360);
    window->resize(1200, 800);
    QTRY_VERIFY(ui.cameraView->height() > 360);
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
