/*
 * Builds a small window with the program's icon and name that hides instead of closing and ends
 * the event loop with a special exit code when the language information asks for a restart. The
 * window object lives on after a close, which is what lets showAndActivate() bring it back.
 */
#include "start_frame.h"

#include "zorvane_main.h"

#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/ui_fonts.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

CStartFrame::CStartFrame(QWidget* parent) : CWidget(parent)
{
    // The style sheet below selects by this name, which keeps the white background from being
    // applied to the child labels by the same rule.
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QCoreApplication::translate("Strings::Shared", "Zorvane", "Zorvane application name"));
    setWindowIcon(CRootGUIManager::instance().appIcon());
    setStyleSheet(QStringLiteral("#MainFrame { background-color: #ffffff; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("mainLayout"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIconLabel"));
    icon->setPixmap(CRootGUIManager::instance().appIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    // Takes its text from the window title, so the title has to be set first.
    auto* name = new QLabel(windowTitle(), this);
    name->setObjectName(QStringLiteral("appNameLabel"));
    name->setFont(uiFont2(18, -1));
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(name);
    resize(240, 160);
    QObject::connect(&CLanguageInfo::instance(), &CLanguageInfo::restartNeeded, this,
                     &CStartFrame::restartAppLangChanged);
}

// A window that is already visible and not minimized is left as it is; it is not raised or
// activated.
void CStartFrame::showAndActivate()
{
    if (isHidden() || isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    }
}

void CStartFrame::restartAppLangChanged()
{
    // The main frame asks first; until it joins, the change is the user's answer.
    QCoreApplication::exit(restartExitCode);
}

void CStartFrame::closeEvent(QCloseEvent* event)
{
    // Ignoring the event stops Qt from closing the window, and hiding it then is all that the
    // user's close does.
    event->ignore();
    hide();
}
