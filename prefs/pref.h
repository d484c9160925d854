// The installer's preferences file, "Corvale Installer.prf" beside the program: a text
// header ("I", then "82011 version"), then one "key value" line per setting. Read once at
// start, written once at a normal exit.
#pragma once

#include <map>
#include <string>

class pref_class {
  public:
    // opr 1: opens the file for writing and writes the header; opr 0: parses it into prefs_map.
    pref_class(const std::string& path, int opr);
    ~pref_class(); // write mode: closes the file

    void int_io(int* value, const std::string& key);
    void flt_io(float* value, const std::string& key);
    // Write mode: writes "key value"; read mode: copies a present key's text into out.
    // String keys pass the same string as out and value. 1 when written or found.
    int fetch_or_get(const std::string& key, std::string* out, const std::string& value);

    int opr;
    std::map<std::string, std::string> prefs_map;
};

// set 11 is the installer's file; opr 0 reads it (start-up), 1 writes it (normal exit).
void IO_set(int set, int opr);
