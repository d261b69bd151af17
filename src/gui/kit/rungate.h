#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ombrix {

// A receiver of queued calls that only show something (a progress line): they
// are delivered even while a client run waits on the window thread.
class LiveReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// The window's side of one client run waiting on the window thread. While it
// exists, letWindowPaint() lets the window paint, move, resize and follow the
// mouse, and nothing else changes the order of events:
// - the user's input (clicks, keys, wheel, context menus, drag and drop, the
//   window manager's close requests) is dropped, not kept for later; only a
//   click on `liveControls` (or on what they hold) goes through;
// - a queued call to one of the program's receivers (the window and its pages,
//   registered with holdQueuedCalls) waits until the run's client has ended;
//   calls to other objects (Qt's own, a LiveReceiver) are delivered at once;
// - timers do not tick; their ticks come when the run has ended.
class RunGate : public QObject {
    Q_OBJECT
public:
    explicit RunGate(const QList<QWidget*>& liveControls);
    ~RunGate() override;

    // One round of the window's events, timers left out.
    static void letWindowPaint();
    // Whether a gate is up (a client run waits on the window thread).
    static bool active();
    // Queued calls to `receiver` act only between two client runs: while a gate
    // is up, such a call waits until the client has ended, then goes on in its
    // turn. The window and every page register themselves.
    static void holdQueuedCalls(QObject* receiver);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isLive(QObject* receiver, QEvent* event) const;
    bool isLiveWidget(const QWidget* widget) const;

    QList<QPointer<QWidget>> m_liveControls;
};

} // namespace ombrix
