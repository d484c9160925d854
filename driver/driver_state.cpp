/*
 * Defines the run's single driver state, with the built-in server-list host already filled in.
 */
#include "driver/driver_state.h"

driver_state drv = [] {
    driver_state d;
    d.fetch.server_list_host = CORVALE_SERVER_LIST_HOST_VALUE;
    return d;
}();
