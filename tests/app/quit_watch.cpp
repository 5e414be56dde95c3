// A process whose quit never ends: the quit's watch is armed and the main
// thread waits for ever, so only the watch can end it.
#include "app/Main.h"

#include <unistd.h>

int main()
{
    Startup::arm_quit_deadline();
    for (;;)
        ::pause();
}
