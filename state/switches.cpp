// The build switches, alone in their unit: a variant of the program (or a test of one) links
// a unit of its own with other values in place of this one.
#include "state/stg.h"

const int dvd_install = CORVALE_DVD_INSTALL_VALUE;
const int net_install = CORVALE_NET_INSTALL_VALUE;
const int get_beta = CORVALE_GET_BETA_VALUE;
const int use_first_server = CORVALE_USE_FIRST_SERVER_VALUE;
