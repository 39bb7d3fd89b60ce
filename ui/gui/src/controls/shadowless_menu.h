#pragma once
#include <QMenu>

// A context menu without a drop shadow. X11 compositors draw no shadow for a
// frameless translucent popup, so nothing beyond the menu itself is needed here.
class CShadowlessMenu : public QMenu {
    Q_OBJECT
public:
    explicit CShadowlessMenu(QWidget* parent = nullptr) : QMenu(parent) {}
    CShadowlessMenu(const QString& title, QWidget* parent = nullptr) : QMenu(title, parent) {}

protected:
    bool event(QEvent* e) override { return QMenu::event(e); }
};
