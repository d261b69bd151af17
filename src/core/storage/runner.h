#pragma once

#include "core/storage/commandline.h"

#include <QtGlobal>
#include <functional>

namespace ombrix {

// Runs `command` and waits, without a time limit, until it has ended. Standard
// output and error go together into the capture file, emptied first or appended
// to. Returns false when the program could not be started (a relative program
// path counts as that: nothing is looked up in PATH), true once it has ended,
// whatever its exit code: the capture tells how it went.
//
// A capture file that does not exist is an error (ombrix::Error naming the
// file): capture files come with the program and are never created here.
//
// Safe to call from any thread; nothing is shared between calls.
bool ExecuteAndWaitForCompletion(const CommandLine& command, int showWindow = 0);

// The environment value naming the file into which the storage client appends
// "<bytes done> <bytes total>" lines while it copies or moves a file.
inline constexpr char kProgressVariable[] = "OMBRIX_MC_PROGRESS";

// What the caller of a run wants to do while it waits. Every part is optional;
// each is called on the thread that runs the command.
struct RunWatch {
    // Called between two slices of the wait (a slice lasts at most kRunSlice).
    std::function<void()> whileWaiting;
    // The client's last report of bytes done and total, each time it changed.
    // Asking for it gives the client a progress file of its own, made for the
    // run in the temporary folder and removed after it.
    std::function<void(qint64 done, qint64 total)> progress;
    // Asked after each slice; once true, the client is asked to stop (SIGTERM)
    // and the run waits for it to end (it is killed when it has not ended
    // kStopGrace later).
    std::function<bool()> stopRequested;
};

inline constexpr int kRunSliceMs = 30;
inline constexpr int kStopGraceMs = 30000;

// As above, with `watch` served while the command runs. The capture holds the
// client's output exactly as without a watch.
bool ExecuteAndWaitForCompletion(const CommandLine& command, const RunWatch& watch);

// Called from inside a run's whileWaiting: waits until that run's program has
// ended, without calling whileWaiting again (progress and stop requests are
// still served). Does nothing when no run is waiting on this thread. The run
// itself returns as soon as its whileWaiting returns.
void finishCurrentRun();

// Whether a run with a watch is waiting on this thread.
bool runInProgress();

} // namespace ombrix
