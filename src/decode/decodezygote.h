#pragma once

namespace intake {

// The threads this process runs, or -1 when it cannot tell.
int threadCount();

// The life of the forking process (roundelry-decode --fork) once the toolkit and its plugins are
// loaded: each request on descriptor 3 brings a socket, and a process forked for it runs
// `child` with that socket as its descriptor 3, its status the process's. Ends the process when
// the program closes its end. See decodeprotocol.h for what is said.
[[noreturn]] void serveForks(int (*child)());

} // namespace intake
