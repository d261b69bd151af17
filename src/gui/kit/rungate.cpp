#include "gui/kit/rungate.h"

#include "core/storage/runner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

namespace ombrix {

namespace {

int g_gates = 0;

// The mark of a receiver whose queued calls wait for the client's end.
constexpr char kHeldCalls[] = "ombrixHeldCalls";

} // namespace

RunGate::RunGate(const QList<QWidget*>& liveControls) {
    for (QWidget* control : liveControls)
        m_liveControls.append(control);
    ++g_gates;
    QCoreApplication::instance()->installEventFilter(this);
}

RunGate::~RunGate() {
    --g_gates;
    QCoreApplication::instance()->removeEventFilter(this);
}

void RunGate::holdQueuedCalls(QObject* receiver) {
    receiver->setProperty(kHeldCalls, true);
}

bool RunGate::active() {
    return g_gates > 0;
}

void RunGate::letWindowPaint() {
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
}

bool RunGate::isLiveWidget(const QWidget* widget) const {
    for (const QPointer<QWidget>& control : m_liveControls)
        if (control && widget && control->isVisible() && control->isEnabled() &&
            (control == widget || control->isAncestorOf(widget)))
            return true;
    return false;
}

bool RunGate::isLive(QObject* receiver, QEvent* event) const {
    if (receiver->isWidgetType())
        return isLiveWidget(static_cast<QWidget*>(receiver));
    // The window system's event reaches the window first: the widget under
    // the mouse decides.
    if (receiver->isWindowType()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != receiver)
                continue;
            const QWidget* under = top->childAt(mouse->position().toPoint());
            return isLiveWidget(under ? under : top);
        }
    }
    return false;
}

bool RunGate::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return !isLive(watched, event);
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::InputMethod:
        return true;
    case QEvent::Close:
        // The window manager's close; the program's own closing goes on.
        return event->spontaneous();
    case QEvent::MetaCall:
        // The program's own handlers act only between two runs: the call waits
        // here until the client has ended, then goes on in its turn.
        if (watched->property(kHeldCalls).toBool())
            finishCurrentRun();
        return false;
    default:
        return false;
    }
}

} // namespace ombrix
