#pragma once

#include <string>

namespace mt::test {

// jackd keeps a registry of the servers running on the machine in POSIX shared memory
// (/dev/shm/jack-shm-registry): eight places, each with the server's process id. A server that
// is killed, or whose test crashed, keeps its place, and jackd frees a dead server's place only
// when a server of the same name starts; once all eight hold dead servers, every jackd refuses to
// start ("Too many servers already active"). The same servers leave their files in /dev/shm:
// futexes "jack_sem.<uid>_<server>_<client>", the socket "jack_<server>_<uid>_<n>" and shared
// memory segments "jack-<uid>-<n>" (40 MB each for a server of 64 ports).
//
// Frees what belongs to servers that no longer run, under jackd's own lock of the registry (the
// System V semaphore every JACK process takes for it), so no server registers meanwhile:
//   - a place whose process is gone (kill(pid, 0) says ESRCH; a process we may not signal counts
//     as alive);
//   - a segment whose allocating process is gone, as jackd itself does when it starts;
//   - a server's socket and futex files, when the registry has no running server of that name,
//     no socket is bound to the file and no process we can look at maps or opens it; futexes
//     only when every process could be looked at (otherwise they stay, and the result says
//     kFutexesKept: a few bytes each, they keep no server from starting).
// Never the registry itself or anything of a running server. Returns what it freed, one line
// each (empty when nothing was), for the server's log; never throws.
std::string ReclaimDeadJackServers(const std::string& shmFolder = "/dev/shm");

extern const char* const kFutexesKept;

}  // namespace mt::test
