#!/usr/bin/python3
"""A mouse and a keyboard for a headless compositor, driven line by line from standard input.

A headless sway has no input devices, so its seat offers no pointer and
clients never receive a pointer or key event, nor keyboard focus. This
client adds a virtual pointer and a virtual keyboard (protocols that sway
offers), prints "ready" once the compositor has them, then reads commands,
one a line, and answers each with "ok" once the compositor has handled it:

    move X Y      the pointer to X,Y of the desktop (logical coordinates)
    move X Y W H  the same, on a desktop now W x H in size
    press         the left button down
    release       the left button up
    key CODE      a key pressed and released (evdev code: 1 is Escape)

A client binds the new devices asynchronously: give it a moment after "ready"
before the first event. The devices go when standard input closes. "swaymsg seat seat0 cursor ..."
is no substitute: its motion during a drag comes with no pointer frame, so a
client sees none of it until the button is released.

Usage: virtual_input.py WIDTHxHEIGHT (the size of the desktop at first, for
the absolute moves). It speaks the Wayland wire protocol itself: the few requests
it needs do not warrant a binding library.
"""

import os
import socket
import struct
import sys

# Compiled by the compositor and by each client from the system's XKB data.
KEYMAP = """xkb_keymap {
    xkb_keycodes { include "evdev" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us" };
};"""

DISPLAY_ID = 1
REGISTRY_ID = 2


class Connection:
    def __init__(self):
        path = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
        if not path.startswith("/"):
            path = os.path.join(os.environ["XDG_RUNTIME_DIR"], path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = REGISTRY_ID
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def send(self, object_id, opcode, payload=b"", fds=()):
        size = 8 + len(payload)
        message = struct.pack("=II", object_id, (size << 16) | opcode) + payload
        if fds:
            socket.send_fds(self.sock, [message], list(fds))
        else:
            self.sock.sendall(message)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                object_id, word = struct.unpack_from("=II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield object_id, word & 0xFFFF, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("virtual_input: the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(DISPLAY_ID, 0, struct.pack("=I", callback))  # wl_display.sync
        for object_id, opcode, payload in self.events():
            if object_id == callback:
                return
            if object_id == DISPLAY_ID and opcode == 0:  # wl_display.error
                _, code = struct.unpack_from("=II", payload)
                message = read_string(payload, 8)[0]
                raise SystemExit(f"virtual_input: protocol error {code}: {message}")
            if on_event:
                on_event(object_id, opcode, payload)


def read_string(payload, offset):
    (length,) = struct.unpack_from("=I", payload, offset)
    text = payload[offset + 4 : offset + 4 + length - 1].decode()
    return text, offset + 4 + (length + 3) // 4 * 4


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def main():
    connection = Connection()
    connection.send(DISPLAY_ID, 1, struct.pack("=I", REGISTRY_ID))  # get_registry
    globals_ = {}

    def on_global(object_id, opcode, payload):
        if object_id == REGISTRY_ID and opcode == 0:
            (name,) = struct.unpack_from("=I", payload)
            interface, offset = read_string(payload, 4)
            (version,) = struct.unpack_from("=I", payload, offset)
            globals_.setdefault(interface, (name, version))

    connection.roundtrip(on_global)
    needed = ("wl_seat", "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1")
    lacking = [name for name in needed if name not in globals_]
    if lacking:
        raise SystemExit("virtual_input: the compositor does not offer " + ", ".join(lacking))

    ids = {}
    for interface in needed:
        name, _ = globals_[interface]
        ids[interface] = connection.new_id()
        connection.send(
            REGISTRY_ID, 0, struct.pack("=I", name) + string(interface) + struct.pack("=II", 1, ids[interface])
        )
    pointer = connection.new_id()
    # zwlr_virtual_pointer_manager_v1.create_virtual_pointer(seat, id)
    connection.send(ids["zwlr_virtual_pointer_manager_v1"], 0, struct.pack("=II", ids["wl_seat"], pointer))
    keyboard = connection.new_id()
    # zwp_virtual_keyboard_manager_v1.create_virtual_keyboard(seat, id)
    connection.send(ids["zwp_virtual_keyboard_manager_v1"], 0, struct.pack("=II", ids["wl_seat"], keyboard))
    keymap = KEYMAP.encode() + b"\0"
    keymap_fd = os.memfd_create("keymap")
    os.write(keymap_fd, keymap)
    # keymap(format xkb_v1, fd, size)
    connection.send(keyboard, 0, struct.pack("=II", 1, len(keymap)), fds=[keymap_fd])
    os.close(keymap_fd)
    connection.roundtrip()
    print("ready", flush=True)

    width, height = (int(n) for n in sys.argv[1].split("x"))
    left_button = 0x110  # BTN_LEFT of linux/input-event-codes.h
    clock = 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        clock += 10
        if words[0] == "move" and len(words) in (3, 5):
            x, y = int(words[1]), int(words[2])
            if len(words) == 5:
                width, height = int(words[3]), int(words[4])
            # motion_absolute(time, x, y, x_extent, y_extent)
            connection.send(pointer, 1, struct.pack("=IIIII", clock, x, y, width, height))
        elif words[0] == "key" and len(words) == 2:
            # key(time, key, state), pressed then released; no pointer frame
            code = int(words[1])
            connection.send(keyboard, 1, struct.pack("=III", clock, code, 1))
            connection.send(keyboard, 1, struct.pack("=III", clock + 1, code, 0))
            connection.roundtrip()
            print("ok", flush=True)
            continue
        elif words[0] in ("press", "release"):
            # button(time, button, state)
            connection.send(pointer, 2, struct.pack("=III", clock, left_button, 1 if words[0] == "press" else 0))
        else:
            print(f"unknown command: {line.strip()}", flush=True)
            continue
        connection.send(pointer, 4, struct.pack("=I", clock))  # frame(time)
        connection.roundtrip()
        print("ok", flush=True)


if __name__ == "__main__":
    main()
