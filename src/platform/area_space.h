#pragma once

/**
 * The unit of area text on this desktop, and with it how the application's
 * full-screen windows (the selection overlay, the area outlines) are laid.
 */
enum class AreaSpace {
    /**
     * Device pixels of the root window (X11): a window goes where it asks,
     * one window may span every screen, and a screen's scale is undone.
     */
    device_pixels,
    /**
     * The desktop's logical coordinates (Wayland): the compositor places
     * every window and a window lies on one output, so a full-screen window
     * asks only for its output's size; no scale is undone.
     */
    logical_pixels,
};
