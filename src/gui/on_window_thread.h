#pragma once
// Hands a result from the engine thread to the window's thread: the returned function may be
// called on any thread and runs F with the value on Receiver's thread, queued. The receiver
// must outlive the engine's handling: the loop and the settling of the purchase under way after
// it (gui/window_run.h takes the window down only after both); an event still queued when it
// goes is dropped with it.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace ostrel::gui {

template <class T, class F>
std::function<void(T)> OnWindowThread(QObject* receiver, F f) {
  return [receiver, f = std::move(f)](T value) mutable {
    QMetaObject::invokeMethod(
        receiver, [f, value = std::move(value)]() mutable { f(std::move(value)); }, Qt::QueuedConnection);
  };
}

}  // namespace ostrel::gui
