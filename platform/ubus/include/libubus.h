/* Client library of the system bus: objects, method calls, events. */
#ifndef LIBUBUS_H
#define LIBUBUS_H

#include <stdbool.h>
#include <stdint.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubox/blob.h>
#include <libubox/blobmsg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares both sides of a bus client: a program connects a context, then publishes objects whose
   methods it serves, or looks up objects by path and invokes them by id. Arguments and replies
   travel as blob_attr messages, and answers to a call come back through callbacks. The context
   carries the socket and the lists of requests and objects, so it has to outlive their use.
   Programs running uloop add the context to it with ubus_add_uloop; others call ubus_handle_event.
   The macros at the end build method and type tables as static initialisers. */
#define UBUS_DEFAULT_SOCKET "/var/run/ubus.sock"

/* Values follow from position, OK being 0 and CONNECTION_FAILED 10, so a status inserted in the
   middle renumbers those after it for programs already built. The last entry is a bound, not a
   status: a valid one is at least 0 and below it. */
enum ubus_msg_status {
	UBUS_STATUS_OK,
	UBUS_STATUS_INVALID_COMMAND,
	UBUS_STATUS_INVALID_ARGUMENT,
	UBUS_STATUS_METHOD_NOT_FOUND,
	UBUS_STATUS_NOT_FOUND,
	UBUS_STATUS_NO_DATA,
	UBUS_STATUS_PERMISSION_DENIED,
	UBUS_STATUS_TIMEOUT,
	UBUS_STATUS_NOT_SUPPORTED,
	UBUS_STATUS_UNKNOWN_ERROR,
	UBUS_STATUS_CONNECTION_FAILED,
	__UBUS_STATUS_LAST
};

/* Message types passed to a request's data callback. */
enum ubus_msg_type {
	UBUS_MSG_HELLO,
	UBUS_MSG_STATUS,
	UBUS_MSG_DATA,
	UBUS_MSG_PING,
	UBUS_MSG_LOOKUP,
	UBUS_MSG_INVOKE,
	UBUS_MSG_ADD_OBJECT,
	UBUS_MSG_REMOVE_OBJECT,
	UBUS_MSG_SUBSCRIBE,
	UBUS_MSG_UNSUBSCRIBE,
	UBUS_MSG_NOTIFY,
	UBUS_MSG_MONITOR,
	__UBUS_MSG_LAST
};

struct ubus_context;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_event_handler;
struct ubus_subscriber;

typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx,
				      struct ubus_object_data *obj, void *priv);
/* The return value is a bus status, 0 for success. Data for the caller does not go through it but
   through ubus_send_reply, with the same req. */
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
			      struct ubus_request_data *req,
			      const char *method, struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx,
				      struct ubus_subscriber *obj, uint32_t id);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
				     const char *type, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);

/* The method macros below name these fields in declaration order, which C++ requires of designated
   initialisers; reordering them breaks C++ users of the macros. */
struct ubus_method {
	const char *name;
	ubus_handler_t handler;
	unsigned long mask;
	unsigned long tags;
	/* Points to n_policy entries, one per declared argument; NULL with a count of 0 for a method
	   declared without arguments. */
	const struct blobmsg_policy *policy;
	int n_policy;
};

struct ubus_object_type {
	const char *name;
	uint32_t id;
	const struct ubus_method *methods;
	int n_methods;
};

struct ubus_object {
	const char *name;
	uint32_t id;
	const char *path;
	struct ubus_object_type *type;

	ubus_state_handler_t subscribe_cb;
	bool has_subscribers;

	/* The object has its own method table and count beside those in its type, so the two have to
	   be kept in step when an object is defined. */
	const struct ubus_method *methods;
	int n_methods;

	/* library-private */
	struct list_head list;
	bool registered;
};

struct ubus_subscriber {
	struct ubus_object obj;
	ubus_handler_t cb;
	ubus_remove_handler_t remove_cb;
};

/* The caller sets cb and leaves obj zeroed, as the command line tool does with memset, before
   registering the handler. */
struct ubus_event_handler {
	struct ubus_object obj;	/* library-private: the handler's anonymous object */
	ubus_event_handler_t cb;
};

struct ubus_object_data {
	/* The id is what ubus_invoke takes; the path is only for finding the object. */
	uint32_t id;
	uint32_t type_id;
	const char *path;
	struct blob_attr *signature;	/* table: method name -> table of argument types */
};

/* What a method handler gets to answer its call with. */
struct ubus_request_data {
	uint32_t object;
	uint32_t peer;
	uint16_t seq;
	/* Set aside by ubus_defer_request for a handler that answers after it has returned; the call
	   stays open until ubus_complete_deferred_request gives its status. */
	bool deferred;
	bool no_reply;
	int fd;
};

struct ubus_request {
	struct list_head list;

	int status_code;
	bool status_msg;
	bool blocked;
	bool cancelled;
	bool notify;

	uint32_t peer;
	uint16_t seq;

	ubus_data_handler_t raw_data_cb;
	ubus_data_handler_t data_cb;
	ubus_fd_handler_t fd_cb;
	ubus_complete_handler_t complete_cb;

	int fd;

	struct ubus_context *ctx;
	/* The pointer given with the callback when the call was made; a data callback gets only the
	   request and reads its own state from here. */
	void *priv;
};

struct ubus_context {
	struct list_head requests;
	struct list_head objects;
	struct list_head pending;	/* library-private: messages held while a call waits */

	struct uloop_fd sock;
	struct uloop_timeout pending_timer;

	uint32_t local_id;
	uint16_t request_seq;
	int stack_depth;

	void (*connection_lost)(struct ubus_context *ctx);

	/* library-private */
	char *sock_path;
	void *rx;
};

/* Allocates the context, to be released with ubus_free. ubus_connect_ctx fills one the caller
   provides instead, and ubus_shutdown is its counterpart. */
struct ubus_context *ubus_connect(const char *path);
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);
void ubus_shutdown(struct ubus_context *ctx);
void ubus_free(struct ubus_context *ctx);
int ubus_reconnect(struct ubus_context *ctx, const char *path);

static inline void ubus_add_uloop(struct ubus_context *ctx)
{
	/* ULOOP_BLOCKING keeps uloop from switching the socket to non-blocking mode. uloop_init must
	   have run before this. */
	uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
}

/* Serves messages already received (for programs that do not use uloop). */
void ubus_handle_event(struct ubus_context *ctx);

const char *ubus_strerror(int error);

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

int ubus_lookup(struct ubus_context *ctx, const char *path,
		ubus_lookup_handler_t cb, void *priv);
/* Read *id only after a return of 0. */
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

/* The timeout is in milliseconds: the command line tool multiplies its seconds by 1000. */
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
		   struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
		   int timeout, int fd);
static inline int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
			      struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
			      int timeout)
{
	/* -1 means that no descriptor goes with the call; 0 would not do, being a valid descriptor. */
	return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, -1);
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req,
		    struct blob_attr *msg);
/* new_req is the caller's storage and must last until the request is completed, because req
   belongs to the running handler call. */
void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
			struct ubus_request_data *new_req);
void ubus_complete_deferred_request(struct ubus_context *ctx,
				    struct ubus_request_data *req, int ret);

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
				const char *pattern);
int ubus_unregister_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev);
int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data);

#define UBUS_METHOD_TAG_DEFAULT	0

#define __UBUS_METHOD_BASE(_name, _handler, _mask, _tags) \
	.name = _name, .handler = _handler, .mask = _mask, .tags = _tags

#define __UBUS_METHOD_NOARG(_name, _handler, _mask, _tags) \
	__UBUS_METHOD_BASE(_name, _handler, _mask, _tags), .policy = NULL, .n_policy = 0

/* The count comes from sizeof, so _policy has to be a true array visible here: one with three
   entries gives 3, whereas a pointer would give a count unrelated to the table. */
#define __UBUS_METHOD(_name, _handler, _mask, _policy, _tags) \
	__UBUS_METHOD_BASE(_name, _handler, _mask, _tags), .policy = _policy, \
	.n_policy = (int)(sizeof(_policy) / sizeof((_policy)[0]))

#define UBUS_METHOD(_name, _handler, _policy) \
	{ __UBUS_METHOD(_name, _handler, 0, _policy, UBUS_METHOD_TAG_DEFAULT) }
#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask) \
	{ __UBUS_METHOD(_name, _handler, _mask, _policy, UBUS_METHOD_TAG_DEFAULT) }
#define UBUS_METHOD_NOARG(_name, _handler) \
	{ __UBUS_METHOD_NOARG(_name, _handler, 0, UBUS_METHOD_TAG_DEFAULT) }
#define UBUS_METHOD_TAGS(_name, _handler, _policy, _tags) \
	{ __UBUS_METHOD(_name, _handler, 0, _policy, _tags) }

/* _methods must be an array for the same reason, and the fields again follow the order of the
   struct. The id starts at 0 because a static table cannot know a number given out at run time. */
#define UBUS_OBJECT_TYPE(_name, _methods) \
	{ \
		.name = _name, \
		.id = 0, \
		.methods = _methods, \
		.n_methods = (int)(sizeof(_methods) / sizeof((_methods)[0])) \
	}

#ifdef __cplusplus
}
#endif

#endif
