/*
 * Builds the about dialog and the update notice by hand from Qt widgets, and holds the web
 * addresses they open. Both dialogs read the new version's details from the root GUI manager while
 * they are constructed. Their download buttons end in the same openDownloadPage, which hands the
 * address to the desktop's browser. Widgets are created first, then given their texts, then
 * connected, because the later steps use pointers set by the earlier ones.
 */
#include "about_dialogs.h"

#include <controls/basic_controls.h>
#include <controls/elided_label.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/style_sheets.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

const char* const programVersion = "1.1.21b";

namespace {

QString envOr(const char* name, const char* fallback)
{
    // A variable that is set but empty counts as unset. The value is read as UTF-8, while the
    // fallback must be Latin-1.
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : QString::fromUtf8(v);
}

const char* const partnerInstaller = "ZorvaneSetup.exe";

}  // namespace

// The help and download pages are built on this address, so overriding ZV_HOME_URL moves them too.
// The social and forum pages each have a variable of their own.
QString ProductLinks::homePage() { return envOr("ZV_HOME_URL", "https://zorvane.net"); }
QString ProductLinks::facebookPage() { return envOr("ZV_FACEBOOK_URL", "https://www.facebook.com/zorvane"); }
QString ProductLinks::twitterPage() { return envOr("ZV_TWITTER_URL", "https://twitter.com/zorvane"); }
QString ProductLinks::forumPage() { return envOr("ZV_FORUM_URL", "https://forum.zorvane.net"); }
QString ProductLinks::helpPage() { return homePage() + QStringLiteral("/help"); }
QUrl ProductLinks::downloadPage()
{
    // The partner edition gets the direct address of its installer, other editions the general
    // download page.
    if (CRootGUIManager::instance().isPartnerEdition())
        return QUrl(homePage() + QStringLiteral("/tolvik/download/") + QString::fromLatin1(partnerInstaller));
    return QUrl(homePage() + QStringLiteral("/download"));
}

// Shared by the about dialog's button, the update dialog's button and its "Learn more" label, so
// all three lead to the same place.
void openDownloadPage() { QDesktopServices::openUrl(ProductLinks::downloadPage()); }

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent)
{
    // The size is fixed before anything is placed, since the children below use absolute
    // coordinates within 319 by 184 pixels.
    setupWindow();
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(24, 19, 86, 80);
    label->setMinimumSize(86, 80);
    label->setPixmap(QPixmap(QStringLiteral(":/AboutDialog/icon.png")));
    auto* verticalWidget = new QWidget(this);
    verticalWidget->setObjectName(QStringLiteral("verticalWidget"));
    verticalWidget->setGeometry(110, 10, 191, 171);
    verticalWidget->setMinimumSize(191, 171);
    auto* verticalLayout = new QVBoxLayout(verticalWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 15, 0);
    // This expanding spacer and its twin at the end share the spare height, which keeps the column
    // vertically centred whether or not the update area is shown.
    verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(addTitle(verticalWidget));
    verticalLayout->addWidget(addUpdateArea(verticalWidget));
    verticalLayout->addWidget(addLinks(verticalWidget));
    verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalWidget->raise();
    label->raise();
    // Needs the labels and buttons made by the three add functions, so it cannot move above them.
    setTexts();

    auto* sc = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F12), this);
    // A key combination without any visible hint in the dialog. With window context it fires only
    // while this dialog is the active window.
    sc->setContext(Qt::WindowShortcut);
    QObject::connect(sc, &QShortcut::activated, this, &CAboutDialog::checkImmediateUpdate);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Hidden by default. updateAvailable at the end of the constructor shows it again when there
    // is a newer version, so this line has to run before that call.
    newVersionWidget->hide();
    // The font family fills the placeholder in the style sheet, so the dialog follows the
    // interface font apart from widgets with a font or sheet of their own.
    setStyleSheet(appStyleSheet("about_dialogs.CAboutDialog").arg(uiFont(-1, -1).family()));
    zorvaneTitle->setPixmap(QPixmap(QStringLiteral(":/AboutDialog/Zorvane.png")));
    connectButtons();
    updateAvailable(CRootGUIManager::instance().newVersionDetails());
}

void CAboutDialog::setupWindow()
{
    setObjectName(QStringLiteral("CAboutDialog"));
    resize(319, 184);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Equal minimum and maximum sizes stop the user from resizing the window, which the absolute
    // positions could not follow.
    setMinimumSize(319, 184);
    setMaximumSize(319, 184);
    QPalette pal = palette();
    // All three groups are set, so the background stays white when the window loses focus or is
    // disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setBrush(g, QPalette::Base, QColor(255, 255, 255));
        pal.setBrush(g, QPalette::Window, QColor(255, 255, 255));
    }
    setPalette(pal);
    setWindowIcon(QIcon(QStringLiteral(":/Shared/Main.ico")));
}

// Places the title and version by fixed coordinates. The title label stays empty here and receives
// its picture later in the constructor.
QWidget* CAboutDialog::addTitle(QWidget* column)
{
    auto* widget = new QWidget(column);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setMinimumSize(0, 50);
    widget->setMaximumSize(16777215, 50);
    zorvaneTitle = new QLabel(widget);
    zorvaneTitle->setObjectName(QStringLiteral("zorvaneTitle"));
    zorvaneTitle->setGeometry(20, 7, 156, 22);
    zorvaneTitle->setMinimumSize(112, 22);
    zorvaneTitle->setFont(QFont(QStringLiteral("Arial")));
    versionLabel = new CElidedLabel(widget);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setGeometry(24, 35, 150, 16);
    versionLabel->setMaximumWidth(150);
    return widget;
}

QWidget* CAboutDialog::addUpdateArea(QWidget* column)
{
    auto* widget_2 = new QWidget(column);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    // With a fixed vertical policy the height follows the content. Shown, the inner widget needs
    // 53 pixels plus the 1 pixel margin, so the column uses 50 + 54 + 65 = 169 of its 171 pixels.
    // Hidden, it takes no room in the layout and the minimum of 21 applies, leaving 35 pixels to
    // the spacers. A taller row here would no longer fit.
    widget_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    widget_2->setMinimumHeight(21);
    auto* verticalLayout_2 = new QVBoxLayout(widget_2);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 1);
    newVersionWidget = new QWidget(widget_2);
    newVersionWidget->setObjectName(QStringLiteral("newVersionWidget"));
    newVersionWidget->setMinimumSize(0, 53);
    newVersionWidget->setMaximumSize(16777215, 53);
    downloadButton = new ZVPushButton(newVersionWidget);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    downloadButton->setGeometry(24, 24, 140, 25);
    downloadButton->setMinimumSize(0, 25);
    downloadButton->setMaximumSize(140, 25);
    downloadButton->setStyleSheet(appStyleSheet("about_dialogs.CAboutDialog.downloadButton"));
    // The other buttons of this dialog turn this off, so Enter can trigger the download but does
    // not open a link by accident.
    downloadButton->setAutoDefault(true);
    downloadButton->setFlat(true);
    newVerAvailableLabel = new CElidedLabel(newVersionWidget);
    newVerAvailableLabel->setObjectName(QStringLiteral("newVerAvailableLabel"));
    newVerAvailableLabel->setGeometry(25, 0, 150, 16);
    newVerAvailableLabel->setMaximumWidth(150);
    verticalLayout_2->addWidget(newVersionWidget);
    return widget_2;
}

QWidget* CAboutDialog::addLinks(QWidget* column)
{
    auto* widget_3 = new QWidget(column);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    widget_3->setMinimumSize(0, 65);
    widget_3->setMaximumSize(16777215, 65);
    copyrightlabel = new CElidedLabel(widget_3);
    copyrightlabel->setObjectName(QStringLiteral("copyrightlabel"));
    copyrightlabel->setGeometry(26, 42, 151, 16);
    // Makes one icon button, with the normal and the hover picture filled into a shared style
    // sheet. It captures the parent by reference, which holds because it is used only inside this
    // function.
    auto linkButton = [&](const char* name, int x, const char* pic, const char* hover) {
        auto* b = new QPushButton(widget_3);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 5, 17, 17);
        b->setFixedSize(17, 17);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        b->setFlat(true);
        b->setStyleSheet(
            appStyleSheet("about_dialogs.linkButton").arg(QString::fromLatin1(pic), QString::fromLatin1(hover)));
        return b;
    };
    ttButton = linkButton("ttButton", 48, ":/AboutDialog/tt.png", ":/AboutDialog/tt_hover.png");
    fbButton = linkButton("fbButton", 25, ":/AboutDialog/fb.png", ":/AboutDialog/fb_hover.png");
    // This row has its own layout so that the button takes the width of its text, up to 150
    // pixels, while the spacer absorbs the rest.
    auto* widget_4 = new QWidget(widget_3);
    widget_4->setObjectName(QStringLiteral("widget_4"));
    widget_4->setGeometry(23, 23, 151, 20);
    widget_4->setFixedSize(151, 20);
    auto* horizontalLayout = new QHBoxLayout(widget_4);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    goHomeButton = new QPushButton(widget_4);
    goHomeButton->setObjectName(QStringLiteral("goHomeButton"));
    goHomeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    goHomeButton->setMinimumSize(0, 20);
    goHomeButton->setMaximumSize(150, 20);
    goHomeButton->setCursor(Qt::PointingHandCursor);
    goHomeButton->setStyleSheet(appStyleSheet("about_dialogs.goHomeButton"));
    goHomeButton->setAutoDefault(false);
    goHomeButton->setFlat(true);
    horizontalLayout->addWidget(goHomeButton);
    horizontalLayout->addItem(new QSpacerItem(73, 17, QSizePolicy::Expanding, QSizePolicy::Minimum));
    widget_4->raise();
    copyrightlabel->raise();
    ttButton->raise();
    fbButton->raise();
    return widget_3;
}

void CAboutDialog::setTexts()
{
    // These first texts are placeholders; both buttons get their final text further down in this
    // function.
    downloadButton->setText(QCoreApplication::translate("CAboutDialog", "Download Update"));
    goHomeButton->setText(QStringLiteral("%HOME_URL%"));

    // The third argument is a note for translators. It is also part of the lookup, so changing it
    // detaches existing translations.
    versionLabel->setText(
        QCoreApplication::translate("Strings::AboutDialog", "Version %1", "About: current app version")
            .arg(QString::fromLatin1(programVersion)));
    // Leaves 14 pixels of the maximum width for the button's frame: 140 - 14 = 126 pixels for the
    // text. A longer translation is cut with an ellipsis at its end.
    downloadButton->setText(downloadButton->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::AboutDialog", "Download Update", "About: \"Download\" button text"),
        Qt::ElideRight, downloadButton->maximumWidth() - 14));
    // The space after the escape is needed: a hex escape takes every hex digit that follows, so
    // the year's digits would otherwise become part of the character code.
    copyrightlabel->setText(QStringLiteral("\xa9 2026 Brellix LLC"));
    goHomeButton->setText(
        goHomeButton->fontMetrics().elidedText(ProductLinks::homePage(), Qt::ElideRight, goHomeButton->maximumWidth()));
}

void CAboutDialog::connectButtons()
{
    // Passing this as the receiver ends the connections, lambdas included, when the dialog is
    // destroyed.
    QObject::connect(downloadButton, &QAbstractButton::clicked, this, &CAboutDialog::downloadUpdate);
    QObject::connect(goHomeButton, &QAbstractButton::clicked, this,
                     [this] { QDesktopServices::openUrl(QUrl(goHomeButton->text())); });
    QObject::connect(fbButton, &QAbstractButton::clicked, this,
                     [] { QDesktopServices::openUrl(QUrl(ProductLinks::facebookPage())); });
    QObject::connect(ttButton, &QAbstractButton::clicked, this,
                     [] { QDesktopServices::openUrl(QUrl(ProductLinks::twitterPage())); });
}

void CAboutDialog::checkImmediateUpdate()
{
    CRootGUIManager::instance().checkForUpdateNow();
    // Closes as soon as the request returns; nothing about its outcome is shown here.
    close();
}

void CAboutDialog::downloadUpdate() { openDownloadPage(); }

void CAboutDialog::updateAvailable(const VersionDetails& details)
{
    // Status 0 means there is nothing to announce, and the area stays as it is. This function only
    // ever shows the area and does not hide it again.
    if (details.status == 0)
        return;
    // Major 1, minor 2 and build 5 give "1.2.5".
    const QString version = QStringLiteral("%1.%2.%3").arg(details.major).arg(details.minor).arg(details.build);
    newVerAvailableLabel->setText(
        QCoreApplication::translate("Strings::AboutDialog", "Update available %1", "About: is new version %1 available")
            .arg(version));
    newVersionWidget->show();
}

// Sets up the update notice in one pass: widgets with fixed positions, then general texts, then
// the details of the new version. The version number and description are read once here, so a
// dialog that stays open does not follow later changes.
ZVUpdateDialog::ZVUpdateDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ZVUpdateDialog"));
    resize(436, 160);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(436, 160);
    setMaximumSize(436, 160);
    setWindowIcon(QIcon(QStringLiteral(":/Shared/Main.ico")));
    versionLabel = new CElidedLabel(this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setGeometry(127, 31, 280, 20);
    QFont vf(QStringLiteral("Arial"));
    vf.setPointSize(10);
    vf.setWeight(75);
    versionLabel->setFont(vf);
    QFont df(QStringLiteral("Arial"));
    df.setPointSize(9);
    descLabel = new CElidedLabel(this);
    descLabel->setObjectName(QStringLiteral("descLabel"));
    descLabel->setGeometry(127, 57, 300, 16);
    descLabel->setFont(df);
    descLabel->setStyleSheet(appStyleSheet("about_dialogs.descLabel"));
    learnMoreLabel = new CElidedLabel(this);
    learnMoreLabel->setObjectName(QStringLiteral("learnMoreLabel"));
    learnMoreLabel->setGeometry(127, 74, 200, 16);
    learnMoreLabel->setMaximumWidth(200);
    learnMoreLabel->setFont(df);
    learnMoreLabel->setStyleSheet(appStyleSheet("about_dialogs.learnMoreLabel"));
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(22, 21, 84, 78);
    label->setMinimumSize(84, 78);
    label->setPixmap(QPixmap(QStringLiteral(":/ZVUpdateDialog/logo.png")));
    downloadButton = new QPushButton(this);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    downloadButton->setGeometry(124, 107, 181, 31);
    downloadButton->setMinimumSize(181, 31);
    downloadButton->setMaximumWidth(181);
    QPalette bp = downloadButton->palette();
    // The text colour is set for each state, with a lighter grey for the disabled button.
    bp.setBrush(QPalette::Active, QPalette::ButtonText, QColor(48, 48, 48));
    bp.setBrush(QPalette::Inactive, QPalette::ButtonText, QColor(48, 48, 48));
    bp.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    downloadButton->setPalette(bp);
    downloadButton->setStyleSheet(appStyleSheet("about_dialogs.ZVUpdateDialog.downloadButton"));
    // These four texts are replaced right below by the ones from the "Strings::UpdateDialog"
    // context, so edits to the wording belong there.
    versionLabel->setText(QCoreApplication::translate("ZVUpdateDialog", "Zorvane %1 is now available."));
    descLabel->setText(
        QCoreApplication::translate("ZVUpdateDialog", "Update now to get new features and improvements."));
    learnMoreLabel->setText(QCoreApplication::translate("ZVUpdateDialog", "Learn more."));
    downloadButton->setText(QCoreApplication::translate("ZVUpdateDialog", "Download Update"));

    // The %1 is left in place on purpose and filled in once the version details have been read. A
    // translation must therefore keep it.
    versionLabel->setText(QCoreApplication::translate("Strings::UpdateDialog", "Zorvane %1 is now available.",
                                                      "Label text; %1 is a version number"));
    descLabel->setText(QCoreApplication::translate(
        "Strings::UpdateDialog", "Update now to get new features and improvements.", "Description; label text."));
    learnMoreLabel->setText(
        QCoreApplication::translate("Strings::UpdateDialog", "Learn more.", "Clickable (URL) label text."));
    // Keeps 30 pixels free around the text: 181 - 30 = 151 pixels are left before it is shortened.
    downloadButton->setText(downloadButton->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::UpdateDialog", "Download Update", "Button text."), Qt::ElideRight,
        downloadButton->maximumWidth() - 30));
    // Lets the notice appear without taking the keyboard focus from the window the user is working
    // in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Mouse clicks on the label are caught through this dialog's eventFilter.
    learnMoreLabel->installEventFilter(this);
    learnMoreLabel->setCursor(Qt::PointingHandCursor);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const VersionDetails v = CRootGUIManager::instance().newVersionDetails();
    versionLabel->setText(versionLabel->text().arg(QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.build)));
    // The macro only marks the strings for the translation tools and expands to the source and
    // comment pair, so the fields must stay in this order. The actual translation happens below,
    // when the text is used.
    static const struct {
        const char* source;
        const char* comment;
    } descriptions[] = {
        QT_TRANSLATE_NOOP3("Strings::UpdateDialog", "New features and improvements.",
                           "Zorvane new version description."),
        QT_TRANSLATE_NOOP3("Strings::UpdateDialog", "Bug fixes.", "Zorvane new version description."),
        QT_TRANSLATE_NOOP3("Strings::UpdateDialog", "Security updates.", "Zorvane new version description."),
        QT_TRANSLATE_NOOP3("Strings::UpdateDialog", "New security features.", "Zorvane new version description.")};
    // Status values start at 1 and the table at 0, so status 3 picks descriptions[2], "Security
    // updates." For values outside 1 to 4 the general description stays, and the check also keeps
    // the index within the table.
    if (v.status >= 1 && v.status <= 4)
        descLabel->setText(QCoreApplication::translate("Strings::UpdateDialog", descriptions[v.status - 1].source,
                                                       descriptions[v.status - 1].comment));
    setStyleSheet(appStyleSheet("about_dialogs.ZVUpdateDialog").arg(uiFont(-1, -1).family()));
    // Unlike a click on the "Learn more" label, the button also closes the dialog.
    QObject::connect(downloadButton, &QPushButton::clicked, this, [this] {
        openDownloadPage();
        close();
    });
}

bool ZVUpdateDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts to the release of whichever mouse button was pressed on the label.
    if (watched == learnMoreLabel && event->type() == QEvent::MouseButtonRelease)
        openDownloadPage();
    // False lets the event go on to the label, so its own handling still takes place.
    return false;
}
