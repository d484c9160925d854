// The installer's preferences file, "Corvale Installer.prf" beside the program: a text
// header ("I", then "82011 version"), then one "key value" line per setting. Read once at
// start, written once at a normal exit.
#pragma once

#include <map>
#include <string>

class pref_class {
  public:
    // opr 1: opens a new copy of the file for writing and writes the header; opr 0: parses
    // the file into prefs_map.
    pref_class(const std::string& path, int opr);
    // Write mode: puts the new copy in place of the old file when every byte of it reached
    // the disk; otherwise alerts and leaves the old file as it was.
    ~pref_class();

    void int_io(int* value, const std::string& key);
    void flt_io(float* value, const std::string& key);
    // Write mode: writes "key value"; read mode: copies a present key's text into out.
    // String keys pass the same string as out and value. 1 when written or found.
    int fetch_or_get(const std::string& key, std::string* out, const std::string& value);

    int opr;
    std::map<std::string, std::string> prefs_map;
};

// set 11 is the installer's file; opr 0 reads it (start-up), 1 writes it (normal exit).
// Read values outside what the program can use are brought into range, with a log line.
void IO_set(int set, int opr);
