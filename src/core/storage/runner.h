#pragma once

#include "core/storage/commandline.h"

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

} // namespace ombrix
