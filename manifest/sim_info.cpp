/*
 * Defines the global release manifest and the manifest state.
 */
#include "manifest/sim_info.h"

#include "manifest/manifest_state.h"

sim_info_struct sim_info;
mfst_struct mfst;
