// Where the archives and the manifest sit on the product disc. Discs are made on systems that
// ignore the case of names, so the folder "zip files" may come in any spelling.
#pragma once

#include <string>

// The disc's "zip files" folder under `dvd_path` (a folder path, system form), with a trailing
// "/": the existing folder whose name is "zip files" in any case ("zip files" itself first when
// several spellings exist, else the first in byte order); `dvd_path` + "zip files/" when there
// is none or the disc cannot be listed.
std::string dvd_zip_folder(const std::string& dvd_path);
