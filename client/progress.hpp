#pragma once

// How far a transfer has come, for the program that started the client, and the request to stop
// that a signal brings.
//
// With OMBRIX_MC_PROGRESS naming a file, a transfer appends lines "<bytes done> <bytes total>" to
// it: one when it starts, then at most every 100 ms while bytes move, and one when it ends. An
// upload's bytes count as the server's side acknowledges them (what left the client but still
// waits in the connection's send queue does not), and a request's last byte only once the server
// has answered that it stored the request's body (a part, or the whole file): the figure never
// reaches the whole size before the server has it all. A request tried again takes back what it
// counted. The file is the program's channel alone: nothing of it goes to standard output or error,
// which the program reads for the client's ordinary lines.

#include <cstdint>

namespace ombrix::mc {

class Progress {
public:
    // The one reporter of this run; quiet when OMBRIX_MC_PROGRESS is not set.
    static Progress& instance();

    void begin(std::uint64_t total);
    // Several transfers of one run as one: total is all of their bytes, and their own begin()
    // calls no longer start the count again.
    void beginRun(std::uint64_t total);
    // The total, once known after the start (a download learns it from the answer).
    void setTotal(std::uint64_t total);
    // Bytes of the object moved (may be called from any transfer thread).
    void add(std::uint64_t bytes);
    // Bytes counted by an attempt that is then started again.
    void giveBack(std::uint64_t bytes);
    // Writes the last line.
    void end();
    // Writes the line that the 100 ms spacing held back, once the spacing allows: called while a
    // transfer waits, so that bytes handed over in a burst are told before the answer comes.
    void flush();

    std::uint64_t done() const;

private:
    Progress();
    void write(bool always);

    struct State;
    State* m_state;
};

// Makes SIGTERM, SIGINT and SIGHUP ask the client to stop instead of ending it on the spot, so a
// transfer can clean up what it began (an upload in parts, a temporary file).
void installStopHandler();
// True once one of those signals came.
bool stopRequested();

} // namespace ombrix::mc
