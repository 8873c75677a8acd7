/* raise_at_load: preloaded into a program, sends the program the signal whose number is in
 * RAISE_AT_LOAD while its libraries start up, before the program's main runs: the earliest moment
 * a program's own code can see a signal. */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void RaiseAtLoad(void) {
    const char* number = getenv("RAISE_AT_LOAD");
    if (number && *number) kill(getpid(), atoi(number));
}
