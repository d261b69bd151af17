#pragma once

#include "core/storage/commandline.h"

#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace ombrix {

// What one run of a program gave back: whether it started, and the lines that
// this run wrote to its capture file. Only the run's own lines: in a capture
// that is appended to, what earlier runs wrote is left out, so a run is judged
// on its own output alone.
struct RunResult {
    bool started = false;
    QStringList output; // the capture's lines from this run (empty without a capture)

    explicit operator bool() const noexcept { return started; }
};

// Runs `command` and waits, without a time limit, until it has ended. Standard
// output and error go together into the capture file, emptied first or appended
// to. Not started when the program could not be started (a relative program
// path counts as that: nothing is looked up in PATH); started once it has ended,
// whatever its exit code: the output tells how it went.
//
// A capture file that does not exist is an error (ombrix::Error naming the
// file): capture files come with the program and are never created here.
//
// Safe to call from any thread; nothing is shared between calls.
RunResult ExecuteAndWaitForCompletion(const CommandLine& command);

// The environment value naming the file into which the storage client appends
// "<bytes done> <bytes total>" lines while it copies or moves a file.
inline constexpr char kProgressVariable[] = "OMBRIX_MC_PROGRESS";

// What the caller of a run wants to do while it waits. Every part is optional;
// each is called on the thread that runs the command.
struct RunWatch {
    // Called between two slices of the wait (a slice lasts at most kRunSliceMs).
    std::function<void()> whileWaiting;
    // The client's last report of bytes done and total, each time it changed.
    // Asking for it gives the client a progress file of its own, made for the
    // run in the temporary folder and removed after it.
    std::function<void(qint64 done, qint64 total)> progress;
    // Asked after each slice; once true, the client is asked to stop (SIGTERM)
    // and the run waits for it to end (it is killed when it has not ended
    // kStopGraceMs later).
    std::function<bool()> stopRequested;
};

inline constexpr int kRunSliceMs = 30;
inline constexpr int kStopGraceMs = 30000;

// As above, with `watch` served while the command runs. The capture holds the
// client's output exactly as without a watch.
RunResult ExecuteAndWaitForCompletion(const CommandLine& command, const RunWatch& watch);

// One run among several at once: the caller's name for it, the command, and
// what hears its client's bytes done and total (optional).
struct SeveralRun {
    qsizetype id = 0;
    CommandLine command;
    std::function<void(qint64 done, qint64 total)> progress;
};

// Runs commands several at once on this thread, at most `atOnce` in flight,
// and returns once none is in flight and `next` has nothing more. `next` is
// asked whenever a place is free; nothing means none for now, and it is asked
// again after the next run has ended. `ended` hears each run's result on this
// thread, one at a time, between two slices of the wait: a run that could not
// start at once, the others as they end, each with its own output only (runs
// in flight at once must have captures of their own). `watch` is served as for
// one run: whileWaiting between slices, stopRequested asks every run in flight
// to stop and asks `next` no more. Throws ombrix::Error as one run does, after
// the runs in flight have ended.
void ExecuteSeveral(int atOnce, const std::function<std::optional<SeveralRun>()>& next,
                    const std::function<void(qsizetype id, const RunResult& result)>& ended,
                    const RunWatch& watch);

// Called from inside a run's whileWaiting: waits until that run's program has
// ended, without calling whileWaiting again (progress and stop requests are
// still served); for several runs at once, until every run in flight has
// ended, none starting meanwhile. Does nothing when no run is waiting on this
// thread. The run itself returns as soon as its whileWaiting returns.
void finishCurrentRun();

// Whether a run with a watch is waiting on this thread.
bool runInProgress();

} // namespace ombrix
