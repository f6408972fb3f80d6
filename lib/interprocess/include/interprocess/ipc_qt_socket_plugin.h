#pragma once
// The factory of a process's interprocess endpoints. It is a base of the
// network platform object, which hands it the platform's Qt thread: every
// endpoint's transport is moved to that thread and serves it there.

class QThread;

class IIpcQtSocketPlugin {
public:
    virtual void initThread(QThread* thread) = 0;
    virtual ~IIpcQtSocketPlugin() = default;
};

class IpcQtSocketPlugin : public IIpcQtSocketPlugin {
public:
    // Stores the thread and does nothing else. The platform calls it once,
    // before any endpoint is made.
    void initThread(QThread* thread) override { thread_ = thread; }

protected:
    // Null until initThread().
    QThread* qtThread() const { return thread_; }

private:
    QThread* thread_ = nullptr;
};
