/*
 * Covers a widget with two layers while the local connection gets its first data, then fades them
 * out and deletes itself. The loading layer shows a progress animation and the description layer,
 * above it, shows the logo and a text. The controller polls the connection with a timer and turns
 * the outcome into errorPhaseStarted or secondPhaseStarted; a state machine reacts to these with
 * animations of opacity and logo position. An event filter keeps both layers on the covered
 * widget's place and size. Whether the settings file was found decides between a short course and
 * a longer one for the first run.
 */
#include "startup_animation.h"

#include "settings_port.h"

#include <connection_controller.h>
#include <data_proxy.h>

#include <controls/basic_controls.h>
#include <controls/elided_label.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/style_sheets.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QSignalTransition>
#include <QTimer>
#include <QVBoxLayout>

// Stacks three bands: 36 pixels on top, a middle that takes the rest, and 108 at the bottom
// holding the animation and its label. The description layer uses the same heights, so the bands
// of both layers line up.
SALayer1Widget::SALayer1Widget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SALayer1Widget"));
    resize(362, 300);
    setMinimumSize(300, 300);
    setFont(QFont(QStringLiteral("Arial")));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    auto* monitorButtons = new QWidget(this);
    monitorButtons->setObjectName(QStringLiteral("monitorButtons"));
    monitorButtons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorButtons->setMinimumSize(0, 36);
    monitorButtons->setMaximumSize(16777215, 36);
    monitorButtons->setStyleSheet(appStyleSheet("startup_animation.monitorButtons"));
    verticalLayout->addWidget(monitorButtons);
    auto* trafficInfoContainer = new QWidget(this);
    trafficInfoContainer->setObjectName(QStringLiteral("trafficInfoContainer"));
    trafficInfoContainer->setStyleSheet(appStyleSheet("startup_animation.trafficInfoContainer"));
    verticalLayout->addWidget(trafficInfoContainer);
    auto* monitorAllBounds = new QWidget(this);
    monitorAllBounds->setObjectName(QStringLiteral("monitorAllBounds"));
    monitorAllBounds->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    monitorAllBounds->setMinimumSize(0, 108);
    monitorAllBounds->setMaximumSize(16777215, 108);
    monitorAllBounds->setStyleSheet(appStyleSheet("startup_animation.monitorAllBounds"));
    auto* horizontalLayout = new QHBoxLayout(monitorAllBounds);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    // This spacer and its twin after the label share the free width, which keeps the animation and
    // text centred.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    animatedWidget = new CAnimatedPixmapWidget(monitorAllBounds);
    animatedWidget->setObjectName(QStringLiteral("animatedWidget"));
    animatedWidget->setFixedSize(21, 21);
    horizontalLayout->addWidget(animatedWidget, 0, Qt::AlignVCenter);
    visualNetworkLabel = new CElidedLabel(monitorAllBounds);
    visualNetworkLabel->setObjectName(QStringLiteral("visualNetworkLabel"));
    visualNetworkLabel->setMaximumWidth(300);
    visualNetworkLabel->setText(QCoreApplication::translate("SALayer1Widget", "Visualizing network..."));
    horizontalLayout->addWidget(visualNetworkLabel);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(monitorAllBounds);
    trafficInfoContainer->raise();
    monitorButtons->raise();
    monitorAllBounds->raise();

    animatedWidget->setFrames(QPixmap(QStringLiteral(":/SA/loading.png")));

    // This text replaces the one set above, which comes from another translation context.
    const QString t = QCoreApplication::translate("Strings::Shared", "Visualizing network...",
                                                  "Visualisation process while all data for zorvane is loading.");
    const QFontMetrics fm = visualNetworkLabel->fontMetrics();
    const int maxW = visualNetworkLabel->maximumWidth();
    const int minW = visualNetworkLabel->minimumWidth();
    const int w = fm.horizontalAdvance(t);
    // The label is fitted to the translated text, with 26 pixels kept free of the maximum. With a
    // maximum of 300 the limit is 274: a text 280 wide is shortened in the middle to fit 274 in a
    // label of 300, while one 150 wide gets a label of 152.
    if (w > maxW - 26) {
        visualNetworkLabel->setFixedWidth(maxW);
        visualNetworkLabel->setText(fm.elidedText(t, Qt::ElideMiddle, maxW - 26));
    } else if (w < minW - 26) {
        visualNetworkLabel->setFixedWidth(minW);
        visualNetworkLabel->setText(t);
    } else {
        visualNetworkLabel->setFixedWidth(w + 2);
        visualNetworkLabel->setText(t);
    }
    const QString family = uiFont(-1, -1).family();
    setStyleSheet(appStyleSheet("startup_animation.SALayer1Widget").arg(family));
}

// Has the same bands as the loading layer, but the logo block sits in the middle one, between two
// expanding spacers that keep it centred in height. A spacer widget between the middle and bottom
// bands starts with no height and serves to move the logo.
SALayer2Widget::SALayer2Widget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SALayer2Widget"));
    resize(603, 446);
    setFont(QFont(QStringLiteral("Arial")));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    auto* monitorButtons = new QWidget(this);
    monitorButtons->setObjectName(QStringLiteral("monitorButtons"));
    monitorButtons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    monitorButtons->setMinimumSize(0, 36);
    monitorButtons->setMaximumSize(16777215, 36);
    verticalLayout->addWidget(monitorButtons);
    auto* trafficInfoContainer = new QWidget(this);
    trafficInfoContainer->setObjectName(QStringLiteral("trafficInfoContainer"));
    auto* verticalLayout_2 = new QVBoxLayout(trafficInfoContainer);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(11, 11, 11, 11);
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* logoBackgroundWidget = new QWidget(trafficInfoContainer);
    logoBackgroundWidget->setObjectName(QStringLiteral("logoBackgroundWidget"));
    logoBackgroundWidget->setFixedSize(419, 248);
    logoBackgroundWidget->setStyleSheet(appStyleSheet("startup_animation.logoBackgroundWidget"));
    auto* startingLogoWidget = new QWidget(logoBackgroundWidget);
    startingLogoWidget->setObjectName(QStringLiteral("startingLogoWidget"));
    // Child widgets of the logo block are placed by hand, as it has no layout. The logo's middle
    // is at 98 + 111 = 209 and the text's at 84 + 125.5 = 209.5, both matching half of the block's
    // width of 419.
    startingLogoWidget->setGeometry(98, 34, 222, 137);
    startingLogoWidget->setFixedSize(222, 137);
    startingLogoWidget->setStyleSheet(appStyleSheet("startup_animation.startingLogoWidget"));
    startingDescriptionLabel = new QLabel(logoBackgroundWidget);
    startingDescriptionLabel->setObjectName(QStringLiteral("startingDescriptionLabel"));
    startingDescriptionLabel->setGeometry(84, 177, 251, 80);
    startingDescriptionLabel->setMinimumSize(251, 45);
    startingDescriptionLabel->setMaximumSize(251, 80);
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(9);
    startingDescriptionLabel->setFont(f);
    startingDescriptionLabel->setStyleSheet(appStyleSheet("startup_animation.startingDescriptionLabel"));
    startingDescriptionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    startingDescriptionLabel->setWordWrap(true);
    verticalLayout_2->addWidget(logoBackgroundWidget, 0, Qt::AlignHCenter);
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(trafficInfoContainer);
    // Any height given to this widget is taken from the middle band above it, so the centred logo
    // block moves up by about half that height, some 14 pixels for a gain of 29.
    animateSpacerWidget = new QWidget(this);
    animateSpacerWidget->setObjectName(QStringLiteral("animateSpacerWidget"));
    animateSpacerWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animateSpacerWidget->setMaximumHeight(0);
    verticalLayout->addWidget(animateSpacerWidget);
    auto* monitorAllBounds = new QWidget(this);
    monitorAllBounds->setObjectName(QStringLiteral("monitorAllBounds"));
    monitorAllBounds->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    monitorAllBounds->setMinimumSize(0, 108);
    monitorAllBounds->setMaximumSize(16777215, 108);
    verticalLayout->addWidget(monitorAllBounds);

    startingDescriptionLabel->setText(QCoreApplication::translate(
        "Strings::Shared", "Zorvane helps protect your computer, data, and privacy via network monitoring. ",
        "Zorvane description when it's starting for the first time."));
    const QString family = uiFont(-1, -1).family();
    setStyleSheet(appStyleSheet("startup_animation.SALayer2Widget").arg(family));
}

// The spacer's height is itself the stored value of the property, so there is no separate field to
// keep in step.
int SALayer2Widget::iconGain() const { return animateSpacerWidget->height(); }

// Called by name for each animation step and by the states' property assignments. The constructor
// limits the spacer to a height of 0; from here on its minimum and maximum are both v.
void SALayer2Widget::setIconGain(int v)
{
    animateSpacerWidget->setMaximumHeight(QWIDGETSIZE_MAX);
    animateSpacerWidget->setFixedHeight(v);
}

struct CStartupAnimationController::Private {
    // All three widgets live in the parent's widget tree and may be deleted before the controller,
    // so the pointers are guarded and turn null by themselves.
    QPointer<QWidget> covered;
    QPointer<SALayer1Widget> loading;
    QPointer<SALayer2Widget> description;
    QStateMachine machine;
    // The machine is stopped first, because its states and animations write to the layers and
    // their effects. Deleting a layer the parent has already deleted is harmless: the guarded
    // pointer gives null.
    ~Private()
    {
        machine.stop();
        delete description.data();
        delete loading.data();
    }
};

CStartupAnimationController::CStartupAnimationController(QWidget* parent, QWidget* covered)
    : QObject(parent), d(new Private)
{
    d->covered = covered;
    // The filter lets the layers follow the covered widget without that widget knowing of them.
    if (covered)
        covered->installEventFilter(this);
    // The layers belong to the parent widget; the controller's deletion takes them along.
    d->loading = new SALayer1Widget(parent);
    d->description = new SALayer2Widget(parent);

    // A child widget has no opacity of its own that Qt would honour, so each layer gets an effect
    // and the animations work on the effect's property. The widget owns the effect, and the
    // animation is a child of the layer, so all three go together.
    auto* loadingEffect = new QGraphicsOpacityEffect(d->loading.data());
    loadingEffect->setOpacity(1.0);
    d->loading->setGraphicsEffect(loadingEffect);
    auto* loadingFade = new QPropertyAnimation(loadingEffect, "opacity", d->loading);
    auto* descEffect = new QGraphicsOpacityEffect(d->description);
    descEffect->setOpacity(1.0);
    d->description->setGraphicsEffect(descEffect);
    auto* descFade = new QPropertyAnimation(descEffect, "opacity", d->description);

    // Asks every 500 ms, as check() looks at the connection's state instead of waiting for a
    // signal. Either outcome stops the timer, so a phase signal is not sent again.
    auto* checkTimer = new QTimer(this);
    checkTimer->setObjectName(QStringLiteral("startupCheckTimer"));
    checkTimer->setInterval(500);
    QObject::connect(checkTimer, &QTimer::timeout, this, &CStartupAnimationController::check);
    QObject::connect(this, &CStartupAnimationController::errorPhaseStarted, checkTimer, &QTimer::stop);
    QObject::connect(this, &CStartupAnimationController::secondPhaseStarted, checkTimer, &QTimer::stop);

    // The common last state of both courses. It is an ordinary state, not a final one, so the
    // machine keeps running until Private is destroyed.
    auto* end = new QState(&d->machine);
    end->setObjectName(QStringLiteral("end"));
    end->assignProperty(loadingEffect, "opacity", 0.0);
    end->assignProperty(descEffect, "opacity", 0.0);

    // When the root manager's settings are of another class the cast gives null, and the start is
    // treated as a normal one.
    auto* port = qobject_cast<CLocalSettingsPort*>(CRootGUIManager::instance().localSettings());
    firstRun_ = port && port->isFirstRun();
    d->description->setIconGain(0);
    // Normal start: both layers stay fully visible until data or an error arrives, then fade out
    // together over 2000 ms.
    if (!firstRun_) {
        loadingFade->setDuration(2000);
        descFade->setDuration(loadingFade->duration());
        auto* phase = new QState(&d->machine);
        phase->assignProperty(loadingEffect, "opacity", 1.0);
        phase->assignProperty(descEffect, "opacity", 1.0);
        phase->addTransition(this, &CStartupAnimationController::errorPhaseStarted, end);
        phase->addTransition(this, &CStartupAnimationController::secondPhaseStarted, end);
        d->machine.setInitialState(phase);
        checkTimer->start();
    } else {
        // First run: on data the loading layer fades in 500 ms while the logo moves, the
        // description stays for another 3000 ms, then fades in 1000 ms. An error skips the middle
        // state and goes straight to the end.
        loadingFade->setDuration(500);
        descFade->setDuration(1000);
        auto* first = new QState(&d->machine);
        first->assignProperty(loadingEffect, "opacity", 1.0);
        first->assignProperty(d->description, "iconGain", 0);
        auto* second = new QState(&d->machine);
        second->assignProperty(loadingEffect, "opacity", 0.0);
        second->assignProperty(d->description, "iconGain", 29);
        first->addTransition(this, &CStartupAnimationController::errorPhaseStarted, end);
        auto* toSecond = first->addTransition(this, &CStartupAnimationController::secondPhaseStarted, second);
        // Attached to this one transition, so the logo glides here, while other assignments of
        // iconGain take effect at once. It lasts as long as the loading layer's fade.
        auto* gain = new QPropertyAnimation(d->description, "iconGain", this);
        gain->setDuration(loadingFade->duration());
        toSecond->addAnimation(gain);
        auto* hold = new QTimer(this);
        hold->setSingleShot(true);
        hold->setInterval(3000);
        // propertiesAssigned comes when the state's animations are done, so the 3000 ms count from
        // the moment the logo has arrived.
        QObject::connect(second, &QState::propertiesAssigned, hold, qOverload<>(&QTimer::start));
        second->addTransition(hold, &QTimer::timeout, end);
        d->machine.setInitialState(first);
        // Polling begins late so that the description can be read even if data is there at once.
        // The first check comes at 4000 + 500 = 4500 ms; with the 500, 3000 and 1000 ms steps and
        // the final 500, the first run takes about 9500 ms at least. The check timer as context
        // cancels the call if it is deleted earlier.
        QTimer::singleShot(4000, checkTimer, qOverload<>(&QTimer::start));
    }
    // Default animations are matched by object and property, so each applies to its own effect's
    // opacity in whichever transition changes it.
    d->machine.addDefaultAnimation(loadingFade);
    d->machine.addDefaultAnimation(descFade);

    // Waits for the fade to finish and then 500 ms more. After a normal start, animationFinished
    // comes about 2500 ms after the check that found data.
    auto* finish = new QTimer(this);
    finish->setSingleShot(true);
    finish->setInterval(500);
    QObject::connect(end, &QState::propertiesAssigned, finish, qOverload<>(&QTimer::start));
    QObject::connect(finish, &QTimer::timeout, this, [this] {
        // The signal goes first and the deletion waits for the event loop, so receivers can still
        // use the controller and its layers while they handle it.
        emit animationFinished();
        deleteLater();
    });
    d->machine.start();

    // Cover the stack at once when it is already laid out.
    if (covered && covered->isVisible()) {
        QShowEvent e;
        eventFilter(covered, &e);
    }
}

CStartupAnimationController::~CStartupAnimationController() = default;

// This and the next getter return null after the layer has been deleted, for example together with
// the parent widget.
SALayer1Widget* CStartupAnimationController::loadingLayer() const { return d->loading; }

SALayer2Widget* CStartupAnimationController::descriptionLayer() const { return d->description; }

// Without a local connection, or with one that has neither an error nor data, nothing is emitted
// and the next timeout asks again; there is no time limit. The error is tested first, so it wins
// when data is present as well.
void CStartupAnimationController::check()
{
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    if (!c)
        return;
    if (c->hasError()) {
        emit errorPhaseStarted();
        return;
    }
    if (c->dataProxy() && c->dataProxy()->hasTrafficData())
        emit secondPhaseStarted();
}

bool CStartupAnimationController::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* covered = d->covered.data();
    if (covered && watched == covered && d->loading && d->description) {
        if (event->type() == QEvent::Show) {
            QRect r = covered->rect();
            // The covered rectangle starts at (0, 0) in its own coordinates and has to be moved
            // into those of the layers' parent, which must be an ancestor of the covered widget.
            // One of 800 by 600 placed at (10, 40) gives layers of that size at (10, 40).
            r.moveTopLeft(covered->mapTo(d->loading->parentWidget(), QPoint(0, 0)));
            d->loading->setGeometry(r);
            d->loading->raise();
            d->description->setGeometry(r);
            // Raised last, so the description lies above the loading layer.
            d->description->raise();
        } else if (event->type() == QEvent::Resize) {
            // The new size is taken from the event, and the position stays as the last Show set
            // it.
            const QSize s = static_cast<QResizeEvent*>(event)->size();
            d->loading->resize(s);
            d->description->resize(s);
        }
    }
    // The base class returns false, so the covered widget still receives its events.
    return QObject::eventFilter(watched, event);
}
