// A program the tests start as another user: it writes who it runs as, where, with which
// arguments, environment and open descriptors into the file its first argument names
// and whether it may read the files named by its other arguments
// (complete or not at all: a temporary file renamed over it).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string target = argv[1];
    // The descriptors this program was given, before it opens any (the listing's own is
    // left out).
    std::vector<std::string> given;
    if (DIR* fds = ::opendir("/proc/self/fd"))
    {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && std::stoi(name) != own)
                given.push_back(name);
        }
        ::closedir(fds);
    }
    const std::string temporary = target + ".part";
    std::ofstream out(temporary);
    out << "uid=" << ::getuid() << " " << ::geteuid() << "\n";
    out << "gid=" << ::getgid() << " " << ::getegid() << "\n";
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    std::sort(groups.begin(), groups.end());
    out << "groups=";
    for (size_t i = 0; i < groups.size(); ++i)
        out << (i ? "," : "") << groups[i];
    out << "\n";
    char cwd[4096] = {};
    out << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    for (int i = 2; i < argc; ++i)
        out << "arg=" << argv[i] << "\n";
    // An argument that is a path: whether this program may read that file.
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '/')
        {
            const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
            out << "open=" << argv[i] << (fd >= 0 ? " yes" : " no") << "\n";
            if (fd >= 0)
                ::close(fd);
        }
    for (char** e = environ; e && *e; ++e)
        out << "env=" << *e << "\n";
    for (const std::string& fd : given)
        out << "fd=" << fd << "\n";
    out.close();
    return std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : 1;
}
