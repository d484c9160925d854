/*
 * Defines the global state, option table and server record that stg.h declares.
 */
#include "state/stg.h"

stg_struct stg;
ins_optn_struct ins_optn[ins_optn_count];

servers_struct servers;
