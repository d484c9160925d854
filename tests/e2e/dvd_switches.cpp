// The DVD variant of the program: installs from the product disc, never from the internet.
// Linked in place of the build's own switches.
#include "state/stg.h"

const int dvd_install = 1;
const int net_install = 0;
const int get_beta = 0;
const int use_first_server = 0;
