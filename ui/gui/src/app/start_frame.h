#pragma once
// The program's window until the main frame joins: the icon, the name, and the frame's
// duties the start-up relies on (shown on request, closing only hides, a language change
// restarts the program).
#include <shell/cwidget.h>

class CStartFrame : public CWidget {
    Q_OBJECT
public:
    explicit CStartFrame(QWidget* parent = nullptr);

public slots:
    void showAndActivate();
    void restartAppLangChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
};
