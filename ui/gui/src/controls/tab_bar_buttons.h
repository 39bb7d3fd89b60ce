#pragma once
#include <QPushButton>

// The main window's page tabs; their look comes from push-button customizers.
class CTabBarButton : public QPushButton {
public:
    explicit CTabBarButton(QWidget* parent = nullptr) : QPushButton(parent) {}

protected:
    void paintEvent(QPaintEvent* e) override { QPushButton::paintEvent(e); }
};
