/* Single-threaded event loop: descriptors, one-shot timers, child processes. */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/time.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declared ahead because the handler types name these structs, while the structs in turn hold the
   handler types. */
struct uloop_fd;
struct uloop_timeout;
struct uloop_process;

/* A handler receives only the embedded struct; container_of gets from it to the record around it. */
typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);
typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);

#define ULOOP_READ		(1 << 0)
#define ULOOP_WRITE		(1 << 1)
#define ULOOP_EDGE_TRIGGER	(1 << 2)
#define ULOOP_BLOCKING		(1 << 3)
/* Picks the two readiness bits, value 3, out of flags that may also carry the mode bits above. */
#define ULOOP_EVENT_MASK	(ULOOP_READ | ULOOP_WRITE)

struct uloop_fd {
	uloop_fd_handler cb;
	int fd;
	bool eof;
	bool error;
	bool registered;
	uint8_t flags;
};

/* The single link allows membership in one list at a time. While it is linked, the struct must be
   neither freed nor moved, since its neighbours point into it. The same holds for uloop_process. */
struct uloop_timeout {
	struct list_head list;
	bool pending;
	uloop_timeout_handler cb;
	struct timeval time;	/* due time on the monotonic clock */
};

struct uloop_process {
	struct list_head list;
	bool pending;
	uloop_process_handler cb;
	pid_t pid;
};

extern bool uloop_cancelled;
extern bool uloop_handle_sigchld;

int uloop_init(void);
int uloop_run_timeout(int timeout_ms);
static inline int uloop_run(void)
{
	return uloop_run_timeout(-1);
}
void uloop_end(void);
void uloop_done(void);

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

int uloop_timeout_add(struct uloop_timeout *timeout);
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout *timeout);
int uloop_timeout_remaining(struct uloop_timeout *timeout);

int uloop_process_add(struct uloop_process *p);
int uloop_process_delete(struct uloop_process *p);

#ifdef __cplusplus
}
#endif

#endif
