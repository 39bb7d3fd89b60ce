#pragma once
// A plain container that honours its style sheet's background and tells when it is
// shown or hidden; the settings forms and the frame's panels are built from it.
#include <QWidget>

class CWidget : public QWidget {
    Q_OBJECT
public:
    explicit CWidget(QWidget* parent = nullptr);

signals:
    void shown(bool visible);
    void hidden(bool hiddenNow);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
