// Prints the side-file mark of its own process, then waits for a line (or
// the end) of its input: the test runs it in another pid namespace and names
// a side file with it while it lives.
#include "downloads/SideFileMark.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", SideFileMark::own().toUtf8().constData());
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    return 0;
}
