// References on this library for the threads it starts, so that the host's unloading of the add-in never
// unmaps code that one of them still runs.
#pragma once

namespace libhold {

// One more reference, given back by ReleaseAtThreadExit on the thread that is to end with it. Null when
// it cannot be taken.
void* Hold();

// Keeps the library mapped until the process ends, whoever unloads it.
bool Pin();

// Gives `hold` back once the calling thread has ended, when none of its code in this library runs any
// more: the last reference so given unloads the library. A thread that called it must end soon after.
// False when that cannot be arranged; the hold is then given back at once by the caller's choice.
bool ReleaseAtThreadExit(void* hold);

// Gives a hold back at once, for a thread that could not be started.
void Release(void* hold);

}  // namespace libhold
