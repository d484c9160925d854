// File selection: decides for every file of the release whether to fetch it, delete it or
// leave it, asking the user before touching a file they changed.
#pragma once

#include <string>

// Writes want_to_grab_it and want_to_nuke_it of the current version of every entry of
// sim_info, in manifest order. Returns 1 when every entry was decided, 0 when the user
// cancelled the installation in a prompt (earlier decisions stay, later entries are not
// visited).
int choose_files();

// 1 when version vi of entry di applies to this installation for install option `use`:
// same option, a fitting system, and for world scenery (1) a selected sector.
int want_this_f(int di, int vi, int use);

// The 10-degree world-scenery sector named by the last component of `path` ("+45-118..."
// is latitude sector 13, longitude sector 6). Both outputs are set in every case; returns 1
// when the sector exists (latitude 0..17, longitude 0..35).
int find_sector(int& lon_sector, int& lat_sector, const std::string& path);
