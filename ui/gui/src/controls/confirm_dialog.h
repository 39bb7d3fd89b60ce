/*
 * Declares a question box whose caller sets picture, title, text and buttons and reads the answer
 * from the QDialog result.
 */
#pragma once
// The program's one small modal question box.
#include <QDialog>

class QLabel;
class QVBoxLayout;
class ZVPushButton;

class ZVConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit ZVConfirmDialog(QWidget* parent = nullptr);
    ~ZVConfirmDialog() override;

    void setPixmap(const QPixmap& pixmap);
    void setTitle(const QString& text);
    void setText(const QString& text);
    void setYesNoButtons();
    void setOkCancelButtons();
    // Pressing the remaining button gives Rejected, not Accepted.
    void setOkButtonOnly();

private:
    void setupUi();
    void setButtonText(ZVPushButton* button, const QString& text);

    // Created in setupUi() and owned through Qt's parent chain.
    QVBoxLayout* verticalLayout;
    QWidget* infoPanel;
    QLabel* iconLabel;
    QLabel* titleLabel;
    QLabel* descLabel;
    QWidget* buttonsPanel;
    ZVPushButton* yesButton;
    ZVPushButton* noButton;
};
