#ifndef SERVERSETTINGSDIALOG_H
#define SERVERSETTINGSDIALOG_H

#include <QDialog>
#include <QString>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
QT_END_NAMESPACE

// Edits the server endpoint kept in the settings store, and tests whether
// a TCP connection to it opens.
class ServerSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ServerSettingsDialog(QWidget *parent = nullptr);
    ~ServerSettingsDialog() override;

    QString getServerAddress() const;
    int getServerPort() const;

private slots:
    void onOkClicked();
    void onCancelClicked();
    void onTestConnectionClicked();

private:
    void loadSettings();

    QLineEdit *addressEdit;
    QSpinBox *portSpinBox;
    QPushButton *okButton;
    QPushButton *cancelButton;
    QPushButton *testButton;
    QLabel *testStatusLabel;
};

#endif // SERVERSETTINGSDIALOG_H
