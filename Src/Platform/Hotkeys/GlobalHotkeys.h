// Global hotkeys on X11: keys such as "Ctrl+Alt+R" grabbed on the root window over an X
// connection of our own, so that they work whichever window has the focus. A thread owned by the
// object waits for the key presses and hands each to the GUI thread. A key that another program
// holds already is reported, and the other keys still work.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

class TGlobalHotkeys : public QObject {
    Q_OBJECT
public:
    explicit TGlobalHotkeys(QObject* parent = nullptr);
    ~TGlobalHotkeys() override; // ungrabs, stops and joins the thread

    // Grabs the keys (replacing any grabbed before); the position of a key in the list is the
    // index Activated reports. Returns one message for each key that could not be grabbed (not
    // understood, or held by another program); the others work. Call on the GUI thread.
    QStringList Grab(const QStringList& keys);
    void Release();

    // "Ctrl+Alt+R" -> the X keysym name and modifier mask, false when it is not a key.
    static bool ParseKey(const QString& text, QString* keysym, unsigned* modifiers);

Q_SIGNALS:
    // One of the grabbed keys was pressed (on the GUI thread).
    void Activated(int index);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    void run();
};
