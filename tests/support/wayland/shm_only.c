/* Preloaded into xdg-desktop-portal-wlr 0.7, which refuses to start a stream
 * unless the compositor also offers a dmabuf format, although without dmabuf
 * modifiers it uses shared memory anyway. A machine without a GPU (no
 * /dev/dri) offers only shared memory, so the shm format is repeated as a
 * dmabuf one. A real dmabuf offer still arrives later and wins. session.sh
 * builds it with the system's gcc, apart from the project's build, whose
 * sanitizers the portal's process could not load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char *wl_proxy_get_class(struct wl_proxy *proxy);

/* event order of zwlr_screencopy_frame_v1, version 3 */
struct frame_listener {
	void (*buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
	void (*flags)(void *, struct wl_proxy *, uint32_t);
	void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
	void (*failed)(void *, struct wl_proxy *);
	void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
	void (*linux_dmabuf)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
	void (*buffer_done)(void *, struct wl_proxy *);
};

static const struct frame_listener *orig;
static struct frame_listener wrapped;

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t shm_format,
		uint32_t width, uint32_t height, uint32_t stride) {
	orig->buffer(data, frame, shm_format, width, height, stride);
	/* wl_shm codes 0 and 1 are ARGB8888 and XRGB8888; the rest are fourccs */
	uint32_t fourcc = shm_format == 0 ? 0x34325241 : shm_format == 1 ? 0x34325258 : shm_format;
	if (orig->linux_dmabuf)
		orig->linux_dmabuf(data, frame, fourcc, width, height);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**impl)(void), void *data) {
	static int (*real)(struct wl_proxy *, void (**)(void), void *);
	if (!real)
		real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
	if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0 &&
			(!orig || orig == (const struct frame_listener *)impl)) {
		if (!orig) {
			orig = (const struct frame_listener *)impl;
			wrapped = *orig;
			wrapped.buffer = on_buffer;
		}
		impl = (void (**)(void))&wrapped;
	}
	return real(proxy, impl, data);
}
