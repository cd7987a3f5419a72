// Runs the command pause a given number of times, for counting its instructions under
// callgrind: the count must grow by the whole pause for every extra run.
#include "panelactions.h"

#include <cstdlib>

int main(int argc, char *argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1;
    for (int i = 0; i < runs; ++i) {
        varnok::PanelActions::Delay();
    }
    return 0;
}
