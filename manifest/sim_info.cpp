#include "manifest/sim_info.h"

sim_info_struct sim_info;
std::set<std::string> deleted_files;
