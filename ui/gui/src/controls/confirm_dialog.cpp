/*
 * Builds a question box of fixed size in code: a panel with icon, title and text above a panel
 * with two buttons. setupUi() creates every child widget, so it has to run before any setter; the
 * constructor then applies the Yes/No captions and the style sheet. Callers fill in the contents
 * and may switch to another button set. The yes button ends the dialog through accept() and the no
 * button through reject(), whatever their captions say.
 */
#include "confirm_dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <shell/language_info.h>
#include <shell/strings.h>
#include <shell/style_sheets.h>

#include "basic_controls.h"

namespace {
// Each colour group is set on its own, so the text keeps its grey when the window loses focus and
// turns lighter only when disabled.
void setLabelPalette(QLabel* label)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::Active, QPalette::WindowText, QColor(100, 100, 100));
    pal.setColor(QPalette::Inactive, QPalette::WindowText, QColor(100, 100, 100));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    label->setPalette(pal);
}

void setButtonPalette(QPushButton* button)
{
    QPalette pal = button->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Text, QColor(71, 71, 71));
        pal.setColor(g, QPalette::ButtonText, QColor(71, 71, 71));
    }
    button->setPalette(pal);
}
}  // namespace

ZVConfirmDialog::ZVConfirmDialog(QWidget* parent) : QDialog(parent)
{
    // The member pointers have no value until this returns, and the calls that follow use them.
    setupUi();
    titleLabel->clear();
    descLabel->clear();
    setYesNoButtons();
    descLabel->setOpenExternalLinks(true);
    setWindowTitle(QString());
    // Removes the "?" button that Windows can show in a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // arg() puts the font family into the place marker of the style sheet text, so that sheet has
    // to keep one.
    setStyleSheet(appStyleSheet("confirm_dialog.ZVConfirmDialog").arg(CLanguageInfo::instance().menuFontFamily()));
    iconLabel->clear();
    titleLabel->clear();
    descLabel->clear();
}

ZVConfirmDialog::~ZVConfirmDialog() = default;

void ZVConfirmDialog::setupUi()
{
    if (objectName().isEmpty())
        setObjectName("ZVConfirmDialog");
    resize(424, 141);
    setMinimumSize(424, 141);
    setMaximumSize(424, 141);
    setWindowIcon(QIcon(":/Shared/Main.ico"));

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    infoPanel = new QWidget(this);
    infoPanel->setObjectName("infoPanel");
    infoPanel->setStyleSheet(appStyleSheet("confirm_dialog.infoPanel"));
    infoPanel->setAttribute(Qt::WA_StyledBackground);

    iconLabel = new QLabel(infoPanel);
    iconLabel->setObjectName("iconLabel");
    iconLabel->setGeometry(17, 19, 48, 48);
    iconLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    iconLabel->setMinimumSize(48, 48);
    iconLabel->setMaximumSize(48, 48);

    QFont font("Arial", 9);
    titleLabel = new QLabel(infoPanel);
    titleLabel->setObjectName("titleLabel");
    titleLabel->setGeometry(84, 17, 331, 15);
    titleLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    titleLabel->setMinimumSize(331, 15);
    // Room for one line of 15 pixels or two; setTitle() picks the height through adjustSize().
    titleLabel->setMaximumSize(331, 30);
    setLabelPalette(titleLabel);
    QFont bold = font;
    bold.setBold(true);
    bold.setWeight(75);
    titleLabel->setFont(bold);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleLabel->setWordWrap(true);
    // The questions name servers and hosts as peers give them: never markup.
    titleLabel->setTextFormat(Qt::PlainText);

    descLabel = new QLabel(infoPanel);
    descLabel->setObjectName("descLabel");
    descLabel->setGeometry(84, 41, 331, 51);
    setLabelPalette(descLabel);
    descLabel->setFont(font);
    descLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    descLabel->setWordWrap(true);
    descLabel->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(infoPanel);

    buttonsPanel = new QWidget(this);
    buttonsPanel->setObjectName("buttonsPanel");
    buttonsPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buttonsPanel->setMinimumSize(0, 46);
    // 16777215 is Qt's largest widget size, so only the height is limited. The layout leaves 141 -
    // 46 = 95 pixels for the panel above.
    buttonsPanel->setMaximumSize(16777215, 46);
    buttonsPanel->setStyleSheet(appStyleSheet("confirm_dialog.buttonsPanel"));
    buttonsPanel->setAttribute(Qt::WA_StyledBackground);
    verticalLayout->addWidget(buttonsPanel);

    yesButton = new ZVPushButton(buttonsPanel);
    yesButton->setObjectName("yesButton");
    // The buttons are placed by hand, not by a layout: 199 to 299, a gap of 13, then 312 to 412,
    // which leaves 12 pixels to the edge. Hiding the yes button therefore does not move the other
    // one.
    yesButton->setGeometry(199, 9, 100, 27);
    noButton = new ZVPushButton(buttonsPanel);
    noButton->setObjectName("noButton");
    noButton->setGeometry(312, 9, 100, 27);
    for (ZVPushButton* b : {yesButton, noButton}) {
        b->setFixedSize(100, 27);
        setButtonPalette(b);
        b->setText(QString());
    }
    connect(yesButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(noButton, &QPushButton::clicked, this, &QDialog::reject);
}

void ZVConfirmDialog::setButtonText(ZVPushButton* button, const QString& text)
{
    // maximumWidth() is 100 from setFixedSize() in setupUi(), so captions wider than 70 pixels are
    // cut with an ellipsis. Called before the size is fixed, this would cut nothing.
    button->setText(button->fontMetrics().elidedText(text, Qt::ElideRight, button->maximumWidth() - 30));
}

void ZVConfirmDialog::setPixmap(const QPixmap& pixmap) { iconLabel->setPixmap(pixmap); }

void ZVConfirmDialog::setTitle(const QString& text)
{
    titleLabel->setText(text);
    titleLabel->adjustSize();
    // The title is measured as a single line. If that is wider than the label it wraps, and the
    // label moves up to make room.
    if (titleLabel->fontMetrics().horizontalAdvance(text) > titleLabel->width())
        titleLabel->move(titleLabel->x(), titleLabel->y() - 4);
    // Must follow the resize and the move. A title 15 high at y = 17 has its bottom at 31 and puts
    // the text at 41, the place setupUi() gave it.
    descLabel->move(descLabel->x(), titleLabel->geometry().bottom() + 10);
}

void ZVConfirmDialog::setText(const QString& text) { descLabel->setText(text); }

void ZVConfirmDialog::setYesNoButtons()
{
    // Needed because setOkButtonOnly() may have hidden it earlier.
    yesButton->show();
    setButtonText(yesButton, Strings::Shared::tr("Yes", "\"Yes\" button text in confirmation dialogs"));
    setButtonText(noButton, Strings::Shared::tr("No", "\"No\" button text in confirmation dialogs"));
}

void ZVConfirmDialog::setOkCancelButtons()
{
    yesButton->show();
    setButtonText(yesButton, Strings::Shared::tr("OK", "\"OK\" button text in confirmation and dialogs"));
    setButtonText(noButton, Strings::Shared::tr("Cancel", "\"Cancel\" button text in non-confirmation and dialogs"));
}

void ZVConfirmDialog::setOkButtonOnly()
{
    // The button that stays is the no button, so pressing this OK calls reject().
    yesButton->hide();
    setButtonText(noButton, Strings::Shared::tr("OK", "\"OK\" button text in confirmation and dialogs"));
}
