#include "state/stg.h"

stg_struct stg;
ins_optn_struct ins_optn[ins_optn_count];

std::string install_name = "Not Yet Scanned";
std::string server_name[server_slots];
std::string server_path[server_slots];
std::string server_desc[server_slots];
