/*
 * Defines the installer's shared state: the settings record, the option rows, the server tables,
 * and the build's install switches, taken from compile-time values.
 */
#include "installer/stg.h"

stg_struct stg;
ins_optn_struct ins_optn[ins_optn_count];

std::string install_name = "Not Yet Scanned";
std::string server_name[server_slots];
std::string server_path[server_slots];
std::string server_desc[server_slots];

const int dvd_install = CORVALE_DVD_INSTALL_VALUE;
const int net_install = CORVALE_NET_INSTALL_VALUE;
const int get_beta = CORVALE_GET_BETA_VALUE;
const int use_first_server = CORVALE_USE_FIRST_SERVER_VALUE;
