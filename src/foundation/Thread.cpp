#include "foundation/Thread.h"

#include <ctime>

Thread::returnvalue Thread::Run() {
    CriticalSectionLocker locker(lock);
    if (state != Idle || hasHandle)
        return Refused;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // State is set before the worker can look at it; it is reverted if creation fails,
    // so that polling loops never wait for a worker that does not exist.
    state = Running;
    hasHandle = true;
    const int error = pthread_create(&handle, &attributes, &Thread::Start, this);
    pthread_attr_destroy(&attributes);
    if (error) {
        state = Idle;
        hasHandle = false;
        return Refused;
    }
    return Ok;
}

Thread::returnvalue Thread::RunAgain() {
    {
        CriticalSectionLocker locker(lock);
        if (state == Finished)
            state = Idle;
        if (state != Idle)
            return Refused;
    }
    return Run();
}

bool Thread::IsExited() {
    CriticalSectionLocker locker(lock);
    return state == Idle || state == Finished;
}

void Thread::Sleep(unsigned milliseconds) {
    struct timespec delay;
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&delay, nullptr);
}

void* Thread::Start(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    thread->Entry();
    CriticalSectionLocker locker(thread->lock);
    if (thread->state == Running) {
        thread->hasHandle = false;
        thread->state = Finished;
    }
    return nullptr;
}
