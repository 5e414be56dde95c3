/*
 * Passes the arguments to run_main and exits with its result.
 */
#include "app/Main.h"

int main(int argc, char *argv[])
{
    return run_main(argc, argv);
}
