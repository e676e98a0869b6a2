#pragma once

// The broker's own protections, around its one privileged step.

// At its very start: forgets its environment and closes every descriptor it inherited but its
// socket on 0; 1 and 2 become /dev/null, so that nothing written there can reach a port
// through a descriptor that later takes their place.
void ForgetInheritance();

// Whether descriptor 0 is a socket that keeps each request a message of its own.
bool HasRequestSocket();

// After the privileges are dropped: no core dump and no tracing by the account's other
// processes, and only the system calls that answering requests needs. Any other call ends the
// broker. Throws when it cannot confine itself.
void Confine();
