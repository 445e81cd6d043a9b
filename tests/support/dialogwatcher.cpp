/*
 * Watches every Show event in the application from construction to destruction. Message boxes are
 * recorded, signalled, passed to the hook and then, unless auto-answer is off, answered on a
 * zero-delay timer; other top-level dialogs go to the dialog handler. The filter always returns
 * false, so each watched widget still receives its events.
 */
#include "dialogwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTimer>

DialogWatcher::DialogWatcher(QObject *parent)
    : QObject(parent)
{
    // qApp must already exist when a watcher is created.
    qApp->installEventFilter(this);
}

DialogWatcher::~DialogWatcher()
{
    qApp->removeEventFilter(this);
}

bool DialogWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;

    if (auto *box = qobject_cast<QMessageBox *>(watched)) {
        // The text label tells how the text is really rendered.
        Qt::TextFormat format = box->textFormat();
        if (auto *label = box->findChild<QLabel *>("qt_msgbox_label"))
            format = label->textFormat();
        m_records.append({box->icon(), box->windowTitle(), box->text(), format,
                          box->standardButtons(), box->parentWidget()});
        emit messageBoxShown(box);
        if (m_messageBoxHook)
            m_messageBoxHook(box);
        if (m_autoAnswer) {
            // Answer from the box's own event loop, once it runs.
            QPointer<QMessageBox> guard(box);
            // The zero-delay timer fires once the box's own event loop runs; the guard skips the
            // answer if the box was deleted before then.
            QTimer::singleShot(0, box, [guard] {
                if (!guard)
                    return;
                // Ok is clicked when the box has one; otherwise done(0) closes it with result 0.
                if (QAbstractButton *ok = guard->button(QMessageBox::Ok))
                    ok->click();
                else
                    guard->done(0);
            });
        }
        return false;
    }

    if (auto *dialog = qobject_cast<QDialog *>(watched)) {
        // isWindow leaves out dialogs embedded as child widgets.
        if (m_dialogHandler && dialog->isWindow())
            m_dialogHandler(dialog);
    }
    return false;
}

QString describe(const DialogWatcher::Record &record)
{
    QString kind;
    switch (record.icon) {
    case QMessageBox::Critical: kind = "critical"; break;
    case QMessageBox::Warning: kind = "warning"; break;
    case QMessageBox::Information: kind = "information"; break;
    case QMessageBox::Question: kind = "question"; break;
    // NoIcon and any other icon value are reported as "none".
    default: kind = "none"; break;
    }
    return kind + '|' + record.title + '|' + record.text;
}
