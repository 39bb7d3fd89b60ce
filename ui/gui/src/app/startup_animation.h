#pragma once
// The two layers over the main window's page stack while the program waits for the
// service and its first traffic data; they fade out when the data arrive or the
// connection fails, and the controller then reports and deletes itself.
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QStateMachine>
#include <QWidget>

class CAnimatedPixmapWidget;
class CElidedLabel;
class QLabel;
class QTimer;

class SALayer1Widget : public QWidget {
    Q_OBJECT
public:
    explicit SALayer1Widget(QWidget* parent = nullptr);
    CAnimatedPixmapWidget* animatedWidget;
    CElidedLabel* visualNetworkLabel;
};

class SALayer2Widget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int iconGain READ iconGain WRITE setIconGain)
public:
    explicit SALayer2Widget(QWidget* parent = nullptr);
    int iconGain() const;
    void setIconGain(int v);
    QLabel* startingDescriptionLabel;
    QWidget* animateSpacerWidget;
};

class CStartupAnimationController : public QObject {
    Q_OBJECT
public:
    CStartupAnimationController(QWidget* parent, QWidget* covered);
    ~CStartupAnimationController() override;

    SALayer1Widget* loadingLayer() const;
    SALayer2Widget* descriptionLayer() const;
    bool isFirstRun() const { return firstRun_; }

signals:
    void errorPhaseStarted();
    void secondPhaseStarted();
    void animationFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();

    struct Private;
    QScopedPointer<Private> d;
    bool firstRun_ = false;
};
