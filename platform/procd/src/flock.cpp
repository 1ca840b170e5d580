// flock: the shell's way to a file lock, as the service framework takes it
// around stop and reload.
//   flock [-s|-x] [-n] [-u] FD
//   flock [-s|-x] [-n] FILE COMMAND [ARG]...
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bad usage exits with 64, apart from the 1 given for a lock or file that could not be had.
int usage()
{
	fprintf(stderr, "usage: flock [-s|-x] [-n] [-u] FD\n"
			"       flock [-s|-x] [-n] FILE COMMAND [ARG]...\n");
	return 64;
}

bool all_digits(const char *s)
{
	if (!*s)
		return false;
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return false;
	return true;
}

}  // namespace

int main(int argc, char **argv)
{
	int op = LOCK_EX;
	bool nonblock = false;
	int i = 1;
	// A lone "-" is not an option and ends the loop. Letters may be joined, and the last mode
	// wins: -sxn means exclusive and non-blocking.
	for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
		for (const char *p = argv[i] + 1; *p; p++) {
			switch (*p) {
			case 's': op = LOCK_SH; break;
			case 'x': op = LOCK_EX; break;
			case 'u': op = LOCK_UN; break;
			case 'n': nonblock = true; break;
			default: return usage();
			}
		}
	}
	if (i >= argc)
		return usage();
	int fd;
	// A number counts as a descriptor only as the last argument: "flock 9" locks descriptor 9,
	// "flock 9 ls" a file named 9.
	bool is_fd = all_digits(argv[i]) && i + 1 == argc;
	if (is_fd) {
		fd = atoi(argv[i]);
	} else {
		if (i + 1 >= argc)
			return usage();
		// Close-on-exec keeps the lock with this process, so background children of the command
		// cannot hold it longer.
		fd = open(argv[i], O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0) {
			fprintf(stderr, "flock: %s: %s\n", argv[i], strerror(errno));
			return 1;
		}
	}
	if (flock(fd, op | (nonblock ? LOCK_NB : 0)) != 0) {
		if (errno == EWOULDBLOCK)
			return 1;
		fprintf(stderr, "flock: %s\n", strerror(errno));
		return 1;
	}
	// The lock belongs to the open file the shell shares, so it outlasts this process.
	if (is_fd)
		return 0;
	pid_t pid = fork();
	if (pid == 0) {
		execvp(argv[i + 1], argv + i + 1);
		fprintf(stderr, "flock: %s: %s\n", argv[i + 1], strerror(errno));
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// Death by signal 9 gives 137, as in a shell.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
