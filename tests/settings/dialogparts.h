/*
 * partsOf expects a fixed layout shape. The dialog's layout must be a vertical box of exactly
 * three items, whose first is a two-row form and whose last is a horizontal row of four items. If
 * the shape differs, every pointer stays null. The second item of the button row is not taken. A
 * widget of an unexpected type leaves only its own pointer null, and complete() reports whether
 * all six were found.
 */
#ifndef DIALOGPARTS_H
#define DIALOGPARTS_H

// Finds the widgets of the server settings dialog through its layout,
// which is how a user meets them: fields row by row, the status line
// below, the button row last.

#include <QBoxLayout>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

struct DialogParts
{
    QLineEdit *addressEdit = nullptr;
    QSpinBox *portSpinBox = nullptr;
    QLabel *testStatusLabel = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;

    bool complete() const
    {
        return addressEdit && portSpinBox && testStatusLabel && testButton && okButton && cancelButton;
    }
};

inline DialogParts partsOf(QDialog *dialog)
{
    DialogParts parts;
    auto *main = qobject_cast<QVBoxLayout *>(dialog->layout());
    // Checking the counts first keeps every later itemAt index in range.
    if (!main || main->count() != 3)
        return parts;
    auto *form = qobject_cast<QFormLayout *>(main->itemAt(0)->layout());
    auto *buttons = qobject_cast<QHBoxLayout *>(main->itemAt(2)->layout());
    if (!form || !buttons || form->rowCount() != 2 || buttons->count() != 4)
        return parts;
    parts.addressEdit = qobject_cast<QLineEdit *>(form->itemAt(0, QFormLayout::FieldRole)->widget());
    parts.portSpinBox = qobject_cast<QSpinBox *>(form->itemAt(1, QFormLayout::FieldRole)->widget());
    parts.testStatusLabel = qobject_cast<QLabel *>(main->itemAt(1)->widget());
    parts.testButton = qobject_cast<QPushButton *>(buttons->itemAt(0)->widget());
    parts.okButton = qobject_cast<QPushButton *>(buttons->itemAt(2)->widget());
    parts.cancelButton = qobject_cast<QPushButton *>(buttons->itemAt(3)->widget());
    return parts;
}

#endif // DIALOGPARTS_H
