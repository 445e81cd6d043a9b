#ifndef DIALOGWATCHER_H
#define DIALOGWATCHER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QDialog;
QT_END_NAMESPACE

// Records every message box that opens while it lives and answers it, so
// that code calling the static QMessageBox functions can run in a test.
// Any other dialog is handed to the dialog handler, if one is set.
class DialogWatcher : public QObject
{
    Q_OBJECT

public:
    struct Record
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        Qt::TextFormat textFormat;
        QMessageBox::StandardButtons buttons;
        QPointer<QWidget> parent;
    };

    explicit DialogWatcher(QObject *parent = nullptr);
    ~DialogWatcher() override;

    const QList<Record> &records() const { return m_records; }
    int count() const { return int(m_records.size()); }
    void clear() { m_records.clear(); }

    // Runs when a dialog that is not a message box is shown. It answers the
    // dialog itself, at once or later (a dialog left open stays open).
    void setDialogHandler(std::function<void(QDialog *)> handler) { m_dialogHandler = std::move(handler); }

    // Called after a message box was recorded, before it is answered; a
    // test can use it to act while the box's event loop runs.
    void setMessageBoxHook(std::function<void(QMessageBox *)> hook) { m_messageBoxHook = std::move(hook); }

    // When false, message boxes are recorded but left open for the test.
    void setAutoAnswer(bool answer) { m_autoAnswer = answer; }

signals:
    void messageBoxShown(QMessageBox *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<Record> m_records;
    std::function<void(QDialog *)> m_dialogHandler;
    std::function<void(QMessageBox *)> m_messageBoxHook;
    bool m_autoAnswer = true;
};

// Renders a record as "kind|title|text" for readable comparisons.
QString describe(const DialogWatcher::Record &record);

#endif // DIALOGWATCHER_H
