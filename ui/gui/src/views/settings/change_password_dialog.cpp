/*
 * Builds the password dialog from its form, then lays colours and translated texts over it. Each
 * edit's textChanged signal compares the new text with the other edit, so whichever is typed last
 * settles the OK button; the first edit also feeds the strength meter, whose returned level picks
 * the word shown. password() reads the edit directly, so it must be called before the dialog is
 * destroyed.
 */
#include "change_password_dialog.h"

#include "settings_strings.h"
#include "ui_change_password_dialog.h"

#include <QFontMetrics>
#include <QIcon>

namespace {

// Active and inactive groups take `normal`, the disabled group `disabled`.
void setRoleColours(QWidget* w, std::initializer_list<QPalette::ColorRole> roles, const QColor& normal,
                    const QColor& disabled)
{
    // Works on a copy of the widget's palette, so roles not listed keep their colours and a second
    // call on the same widget adds to the first.
    QPalette p = w->palette();
    for (QPalette::ColorRole role : roles) {
        p.setBrush(QPalette::Active, role, normal);
        p.setBrush(QPalette::Inactive, role, normal);
        p.setBrush(QPalette::Disabled, role, disabled);
    }
    w->setPalette(p);
}

QString elidedTo(const QWidget* w, const QString& text, int room)
{
    // Clamped at zero: a maximum width of 20 less a margin of 30 would otherwise ask for -10
    // pixels.
    return w->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, room));
}

}  // namespace

CChangePasswordDialog::CChangePasswordDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CChangePasswordDialog>())
{
    ui->setupUi(this);
    // Has to follow setupUi, which could otherwise override it with the form's geometry.
    resize(294, 219);
    setWindowIcon(QIcon(QStringLiteral(":/Shared/Main.ico")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    applyPalettes();
    updateTexts();
    connect(ui->passwordEdit, &QLineEdit::textChanged, this, &CChangePasswordDialog::onPasswordChanged);
    connect(ui->confirmEdit, &QLineEdit::textChanged, this, &CChangePasswordDialog::onConfirmationChanged);
    connect(ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because destroying the unique_ptr needs the full Ui class, which the header only
// declares.
CChangePasswordDialog::~CChangePasswordDialog() = default;

QString CChangePasswordDialog::password() const { return ui->passwordEdit->text(); }

QString CChangePasswordDialog::levelText(int level)
{
    switch (level) {
    case 0:
        return Strings::PasswordDialog::tr("Very Weak", "Password strength");
    case 1:
        return Strings::PasswordDialog::tr("Weak", "Password strength");
    case 2:
        return Strings::PasswordDialog::tr("Medium", "Password strength");
    case 3:
        return Strings::PasswordDialog::tr("Strong", "Password strength");
    case 4:
        return Strings::PasswordDialog::tr("Very Strong", "Password strength");
    // Levels outside 0 to 4 give an empty word rather than a wrong one.
    default:
        return QString();
    }
}

void CChangePasswordDialog::applyPalettes()
{
    const QColor disabled(120, 120, 120);
    setRoleColours(ui->passwordEdit, {QPalette::Text}, QColor(94, 94, 94), disabled);
    setRoleColours(ui->confirmEdit, {QPalette::Text}, QColor(94, 94, 94), disabled);
    setRoleColours(ui->passTypeLabel, {QPalette::WindowText}, QColor(111, 111, 111), disabled);
    setRoleColours(ui->passRetypeLabel, {QPalette::WindowText}, QColor(111, 111, 111), disabled);
    setRoleColours(ui->passStrengthLabel, {QPalette::WindowText}, QColor(174, 174, 174), disabled);
    setRoleColours(ui->passLevelLabel, {QPalette::WindowText}, QColor(174, 174, 174), disabled);
    const QColor button(71, 71, 71);
    setRoleColours(ui->okButton, {QPalette::WindowText}, button, disabled);
    // Same colour in both states, so disabling the button does not grey its ButtonText; for OK
    // only WindowText changes.
    setRoleColours(ui->okButton, {QPalette::ButtonText}, button, button);
    setRoleColours(ui->cancelButton, {QPalette::ButtonText}, button, button);
}

void CChangePasswordDialog::updateTexts()
{
    // A widget with no maximum set reports 16777215, so its text is in practice not shortened; a
    // limit of 100 on a button leaves 70 pixels for the words.
    setWindowTitle(elidedTo(this, Strings::PasswordDialog::tr("Enter password", "Title of the password dialog"),
                            maximumWidth() - 40));
    ui->okButton->setText(
        elidedTo(ui->okButton, Strings::PasswordDialog::tr("OK", "Button"), ui->okButton->maximumWidth() - 30));
    ui->cancelButton->setText(elidedTo(ui->cancelButton, Strings::PasswordDialog::tr("Cancel", "Button"),
                                       ui->cancelButton->maximumWidth() - 30));
    ui->passTypeLabel->setText(elidedTo(ui->passTypeLabel, Strings::PasswordDialog::tr("Password:", "Label"),
                                        ui->passTypeLabel->maximumWidth() - 30));
    ui->passRetypeLabel->setText(elidedTo(ui->passRetypeLabel, Strings::PasswordDialog::tr("Retype Password:", "Label"),
                                          ui->passRetypeLabel->maximumWidth() - 30));
    ui->passStrengthLabel->setText(Strings::PasswordDialog::tr("Password strength:", "Label"));
    ui->passLevelLabel->setText(levelText(0));
}

void CChangePasswordDialog::onPasswordChanged(const QString& text)
{
    // Exact comparison, case and spaces included: "Abc" and "abc" keep OK disabled.
    ui->okButton->setEnabled(text == ui->confirmEdit->text());
    ui->passLevelLabel->setText(levelText(ui->passwordMeter->setPassword(text)));
}

void CChangePasswordDialog::onConfirmationChanged(const QString& text)
{
    ui->okButton->setEnabled(text == ui->passwordEdit->text());
}
