#pragma once
// The program's one way off the GUI thread: work runs as a task on Qt's thread pool
// (QtConcurrent), and its result comes back to `context`'s thread through a watcher owned
// by `context`. Once `context` is gone the result is dropped; the task still runs to its
// end, so it must own what it touches.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

template <typename Work, typename Done>
QFuture<std::invoke_result_t<Work>> runOffGuiThread(QObject* context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        if constexpr (std::is_void_v<Result>)
            done();
        else
            done(watcher->result());
    });
    QFuture<Result> future = QtConcurrent::run(std::move(work));
    watcher->setFuture(future);
    return future;
}
