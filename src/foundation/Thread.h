// A mutual-exclusion lock and a detachable worker thread whose progress can be polled.
#pragma once

#include <pthread.h>

// CriticalSection wraps a mutex, CriticalSectionLocker gives it back when the scope ends, and
// Thread guards its state with both, so that the state can be polled while the worker runs. A
// thread must not enter a section it already holds.
class CriticalSection {
public:
    CriticalSection() { pthread_mutex_init(&mutex, nullptr); }
    ~CriticalSection() { pthread_mutex_destroy(&mutex); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { pthread_mutex_lock(&mutex); }
    void Leave() { pthread_mutex_unlock(&mutex); }

private:
    pthread_mutex_t mutex;
};

// Holds a CriticalSection for the lifetime of a scope.
class CriticalSectionLocker {
public:
    explicit CriticalSectionLocker(CriticalSection& cs_) : cs(cs_) { cs.Enter(); }
    ~CriticalSectionLocker() { cs.Leave(); }
    CriticalSectionLocker(const CriticalSectionLocker&) = delete;
    CriticalSectionLocker& operator=(const CriticalSectionLocker&) = delete;

private:
    CriticalSection& cs;
};

// The worker is detached and can not be joined. The object must outlive it, because the state is
// written once more after Entry returns.
class Thread {
public:
    enum returnvalue { Ok, Refused };
    enum state_t { Idle, Running, Finished };

    Thread() = default;
    virtual ~Thread() = default;
    virtual void Entry() {}

    returnvalue Run();
    // Needed after a finished run: Run itself accepts only an idle thread.
    returnvalue RunAgain();
    bool IsExited();
    void Sleep(unsigned milliseconds);

private:
    static void* Start(void* self);

    bool hasHandle = false;
    pthread_t handle{};
    state_t state = Idle;
    CriticalSection lock;
};
