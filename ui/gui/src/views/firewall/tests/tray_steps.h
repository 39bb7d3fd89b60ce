#pragma once
// Steps of the firewall tray tests: the deferred deletions run now, and every running
// slide and fade of the ask cards jumps to its end, as the event loop would in 250 ms.
#include <firewall/ask_connect_widget.h>
#include <firewall/firewall_tray_window.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPropertyAnimation>

inline void deleteLaterNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

inline void finishAnimations()
{
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    if (!w)
        return;
    const QList<CAskConnectWidget*> cards = w->queue();
    for (CAskConnectWidget* c : cards)
        for (QPropertyAnimation* a :
             {c->slideOutAnimation(), c->slideInAnimation(), c->fadeInAnimation(), c->fadeOutAnimation()})
            if (a->state() == QAbstractAnimation::Running)
                a->setCurrentTime(a->duration());
    deleteLaterNow();
}
