// Packages on disk: the configuration directory holds the committed files,
// each save directory its own pending changes (one delta file per package).
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace uci {

struct Dirs {
    std::string confdir = UCI_CONFDIR;
    std::string savedir = UCI_SAVEDIR;
    // Further delta directories read (before the save directory) but never written.
    std::vector<std::string> delta_dirs;
};

// "/etc/config/network"; throws Error(UCI_ERR_INVAL) for a name that is no
// package name (so a name can never point outside the directory).
std::string package_path(const std::string &dir, const std::string &name);

// Reads and parses a package file; Error(UCI_ERR_NOTFOUND) when it is missing,
// Error(UCI_ERR_PARSE) with the file name when it is malformed.
Package read_file(const std::string &path, const std::string &name);
// The package with its pending changes applied.
Package load(const Dirs &d, const std::string &name);
std::vector<Change> read_changes(const std::string &dir, const std::string &name);

// Names of the packages in a directory, sorted.
std::vector<std::string> list_packages(const std::string &dir);

// Holds the save directory's lock for the life of the object, so that a
// commit and a concurrent change cannot lose each other's work.
class SaveLock {
public:
    explicit SaveLock(const std::string &savedir);
    ~SaveLock();
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

private:
    int fd_ = -1;
};

// Holds an exclusive lock on a package file for the life of the object, so
// that commits from different save directories (a script's and a web
// session's) cannot lose each other's changes. A missing file is not locked.
class PackageLock {
public:
    explicit PackageLock(const std::string &path);
    ~PackageLock();
    PackageLock(const PackageLock &) = delete;
    PackageLock &operator=(const PackageLock &) = delete;

private:
    int fd_ = -1;
};

// Appends one change to the package's delta file.
void save_change(const Dirs &d, const std::string &name, const Change &c);
// Rewrites the delta file with these changes (removes it when empty).
void write_changes(const Dirs &d, const std::string &name, const std::vector<Change> &changes);

// Writes TEXT to PATH through a temporary file in the same directory and a
// rename, keeping the mode (and owner) of the file it replaces.
void write_atomic(const std::string &path, const std::string &text);

// Writes the package with its pending changes and drops the changes.
// Returns false when there was nothing pending.
bool commit(const Dirs &d, const std::string &name);

}  // namespace uci
