// Progress of a long task and a request to cancel it, shared by the thread doing the task and
// the thread watching it: read and written only under CS.
#pragma once

#include "foundation/Thread.h"
#include "foundation/Types.h"

struct Progress_Token {
    CriticalSection CS;
    float32 Value = 0; // 0 to 1
    bool Canceled = false;

    float32 Get() {
        CriticalSectionLocker Locker(CS);
        return Value;
    }
    void Cancel() {
        CriticalSectionLocker Locker(CS);
        Canceled = true;
    }
};
