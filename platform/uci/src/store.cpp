/*
 * Reads committed package files, lays pending changes over them and writes the result back as the
 * new committed file. load parses the package and replays its delta files in order; commit does
 * the same under lock, stores the result with write_atomic and only then removes the delta file.
 * Nothing is kept in memory between calls, so what processes share is on disk. Code that needs
 * both locks must take the save lock before the package lock, as commit does, or two processes
 * could wait on each other.
 */
#include "store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uci {

namespace {

bool read_all(const std::string &path, std::string &out, int &err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

bool write_all(int fd, const std::string &text) {
    // write may take only part of the text, so each round goes on from `done`. A return of 0
    // counts as failure, since retrying it might never end.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void ensure_dir(const std::string &dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
        return;
    throw Error(UCI_ERR_IO, "(" + dir + ": " + std::strerror(errno) + ")");
}

}  // namespace

std::string package_path(const std::string &dir, const std::string &name) {
    if (!valid_package(name))
        throw Error(UCI_ERR_INVAL);
    return dir + "/" + name;
}

Package read_file(const std::string &path, const std::string &name) {
    std::string text;
    int err = 0;
    if (!read_all(path, text, err)) {
        if (err == ENOENT || err == ENOTDIR)
            throw Error(UCI_ERR_NOTFOUND);
        throw Error(UCI_ERR_IO, "(" + path + ": " + std::strerror(err) + ")");
    }
    try {
        return parse_package(text, name);
    } catch (const Error &e) {
        throw Error(e.code(), e.detail() + " in " + path);
    }
}

std::vector<Change> read_changes(const std::string &dir, const std::string &name) {
    std::string text;
    int err = 0;
    if (!read_all(package_path(dir, name), text, err))
        return {};
    return parse_changes(text, name);
}

Package load(const Dirs &d, const std::string &name) {
    Package p = read_file(package_path(d.confdir, name), name);
    std::vector<std::string> dirs = d.delta_dirs;
    // The save directory may also be listed in delta_dirs. It is taken out so that its changes are
    // not applied twice, and goes last so that they win over the others.
    std::erase(dirs, d.savedir);
    dirs.push_back(d.savedir);
    for (const auto &dir : dirs) {
        // An unnamed section added here may meet a section that got the same
        // name in a commit made meanwhile from another save directory: it
        // takes the next free name, and the later lines follow it there.
        std::map<std::string, std::string> moved;
        for (auto c : read_changes(dir, name)) {
            if (auto m = moved.find(c.section); m != moved.end())
                c.section = m->second;
            // With n_section at 3 and a "zone" called cfg03dc81 in the file, a pending add of
            // cfg03dc81 tries position 4 and becomes cfg04dc81. If that is taken too, the count
            // moves on, and skipped positions stay counted.
            if (c.cmd == Cmd::Add && p.find(c.section)) {
                std::string fresh;
                do
                    fresh = anonymous_name(++p.n_section, c.value);
                while (p.find(fresh));
                --p.n_section;  // apply counts the section itself
                moved[c.section] = fresh;
                c.section = fresh;
            }
            try {
                apply(p, c);
            } catch (const Error &) {
                // A change that no longer fits (its section went away) is dropped.
            }
        }
    }
    return p;
}

std::vector<std::string> list_packages(const std::string &dir) {
    std::vector<std::string> out;
    DIR *dp = ::opendir(dir.c_str());
    if (!dp)
        return out;
    while (dirent *de = ::readdir(dp)) {
        std::string n = de->d_name;
        // A dot is not allowed in a package name, which keeps out ".", "..", the lock file and
        // write_atomic's temporary files.
        if (!valid_package(n))
            continue;
        struct stat st;
        if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(n);
    }
    ::closedir(dp);
    std::sort(out.begin(), out.end());
    return out;
}

SaveLock::SaveLock(const std::string &savedir) {
    ensure_dir(savedir);
    // The lock file is left in place on release: if it were removed, a waiter on the old file and
    // a newcomer on a new one could both hold a lock.
    std::string path = savedir + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw Error(UCI_ERR_IO, "(" + path + ": " + std::strerror(errno) + ")");
    while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
    }
}

SaveLock::~SaveLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

PackageLock::PackageLock(const std::string &path) {
    // A commit replaces the file: a lock won on a file that was replaced
    // while waiting is taken again on its successor.
    for (;;) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
        }
        // Device and inode tell whether the locked descriptor is still the file at this path. If
        // the path is gone, the next open fails and the object ends up holding no lock.
        struct stat held, now;
        if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return;
        ::close(fd_);
    }
}

PackageLock::~PackageLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

void save_change(const Dirs &d, const std::string &name, const Change &c) {
    ensure_dir(d.savedir);
    std::string path = package_path(d.savedir, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(UCI_ERR_IO, "(" + path + ": " + std::strerror(errno) + ")");
    bool ok = write_all(fd, format_change(name, c) + "\n");
    if (::close(fd) < 0)
        ok = false;
    if (!ok)
        throw Error(UCI_ERR_IO, "(" + path + ")");
}

void write_changes(const Dirs &d, const std::string &name, const std::vector<Change> &changes) {
    std::string path = package_path(d.savedir, name);
    // The file must go rather than be left empty, because commit takes its mere existence as a
    // sign of pending changes.
    if (changes.empty()) {
        if (::unlink(path.c_str()) < 0 && errno != ENOENT)
            throw Error(UCI_ERR_IO, "(" + path + ": " + std::strerror(errno) + ")");
        return;
    }
    std::string text;
    for (const auto &c : changes)
        text += format_change(name, c) + "\n";
    write_atomic(path, text);
}

void write_atomic(const std::string &path, const std::string &text) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // rename is atomic only within one file system, hence the same directory:
    // "/etc/config/network" goes through "/etc/config/.network.XXXXXX".
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw Error(UCI_ERR_IO, "(" + dir + ": " + std::strerror(errno) + ")");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // A package holding secrets is 0600: the new file must stay so.
        (void)::fchown(fd, st.st_uid, st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        // umask can only be read by setting it, so it is put back at once. mkstemp creates the
        // file as 0600; with a mask of 022 a new package becomes 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    // The data is flushed before the rename, so that a crash cannot leave the final name on a file
    // whose contents never reached the disk.
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) < 0)
        ok = false;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) < 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw Error(UCI_ERR_IO, "(" + path + ": " + std::strerror(err) + ")");
    }
}

bool commit(const Dirs &d, const std::string &name) {
    SaveLock lock(d.savedir);
    std::string delta = package_path(d.savedir, name);
    struct stat st;
    if (::stat(delta.c_str(), &st) < 0) {
        // Nothing pending; still tell a missing package from an unchanged one.
        read_file(package_path(d.confdir, name), name);
        return false;
    }
    std::string path = package_path(d.confdir, name);
    // The lock comes before load, so that the package is read as the last commit left it and not
    // changed until the rename.
    PackageLock file_lock(path);
    Package p = load(d, name);
    write_atomic(path, write(p));
    // Reached only once the new file is in place: if write_atomic throws, the changes are still
    // pending.
    if (::unlink(delta.c_str()) < 0 && errno != ENOENT)
        throw Error(UCI_ERR_IO, "(" + delta + ": " + std::strerror(errno) + ")");
    return true;
}

}  // namespace uci
