/* Conversion between blob messages and JSON text (json-c). */
#ifndef LIBUBOX_BLOBMSG_JSON_H
#define LIBUBOX_BLOBMSG_JSON_H

#include <stdbool.h>
#include <json-c/json.h>

#include "blobmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

bool blobmsg_add_object(struct blob_buf *b, json_object *obj);
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj);
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);
bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file);

/*
 * Formats attr as JSON text (malloc'ed, the caller frees it). With list
 * set, attr is a container (a buffer head, table or array) and its members
 * are formatted as one object (or array). indent < 0: compact; indent >= 0:
 * one member per line, indented with tabs, starting at that depth.
 */
char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent);

static inline char *blobmsg_format_json(struct blob_attr *attr, bool list)
{
	return blobmsg_format_json_indent(attr, list, -1);
}

#ifdef __cplusplus
}
#endif

#endif
