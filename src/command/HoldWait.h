#pragma once

// Until an interrupt, a hang-up of the terminal or a request to end comes (true), or the device
// open on descriptor, unless it is -1, hangs up, as an adapter pulled out does (false): then
// what holds it must let it go, so that the kernel gives it back its name when it returns. The
// signal that ended the wait is taken, not left to end the process.
bool WaitForInterrupt(int descriptor);
