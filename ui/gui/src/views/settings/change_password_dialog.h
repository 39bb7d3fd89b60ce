#pragma once
// The new remote-access password, typed twice: a strength meter and word follow the
// typing (advisory only), and OK is possible only while both entries are equal. The text
// is kept only in the two password-echo edits; the caller reads it once accepted.
#include <QDialog>

#include <memory>

namespace Ui {
class CChangePasswordDialog;
}

class CChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit CChangePasswordDialog(QWidget* parent = nullptr);
    ~CChangePasswordDialog() override;

    // The first entry exactly as typed (not trimmed).
    QString password() const;

    static QString levelText(int level);

private:
    void updateTexts();
    void applyPalettes();
    void onPasswordChanged(const QString& text);
    void onConfirmationChanged(const QString& text);

    std::unique_ptr<Ui::CChangePasswordDialog> ui;
};
