#pragma once

#include "ProcessSpawner.h"

namespace nerio {

// Starts children with posix_spawn and learns of their end through a pidfd watched by the
// main thread's Qt event loop. Needs a running QCoreApplication.
class PosixSpawner : public ProcessSpawner {
public:
    SpawnResult spawn(const SpawnRequest& request, ExitHandler onExit) override;
};

} // namespace nerio
