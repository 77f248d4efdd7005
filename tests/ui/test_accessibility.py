#!/usr/bin/env python3
"""The control window as a screen reader sees it, through AT-SPI.

Run by ctest inside its own D-Bus session (see tests/CMakeLists.txt): starts
the real executable with a fresh home folder and reads its accessibility tree.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

EXPECTED = [
    ("frame", "Tarnwick Mac"),
    ("push button", "Start"),
    ("push button", "Stop"),
    ("push button", "Pause"),
    ("push button", "Single Shot"),
    ("push button", "Shrink window"),
    ("push button", "Grow window"),
    ("check box", "Enable Shortcut Key Capture"),
    ("slider", "Sensitivity:"),
    ("text", "Save Path:"),
    ("progress bar", "Change"),
    ("push button", "Set screenshot area"),
    ("push button", "Set monitor area"),
    ("check box", "Enable auto-stop"),
    ("text", "Intermittent period in seconds"),
    ("text", "Intermittent duration in minutes"),
    # Value labels are named by the value they show.
    ("label", "Time left: --:--:--"),
    ("label", "Idle"),
]

# The first-start areas reach past the 1920 x 1080 screen the tests run on;
# a screen reader hears why, as the field's description.
DESCRIBED = {
    "Screenshot Area:": "Reaches past the screen (1920 \u00d7 1080)",
    "Monitor Area:": "Reaches past the screen (1920 \u00d7 1080)",
}


def application_named(name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def nodes(node):
    yield node
    for child in node:
        if child is not None:
            yield from nodes(child)


def labelled_by(node):
    """The names of the nodes that node says label it."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def node_named(app, role, name):
    return next((node for node in nodes(app) if node.getRoleName() == role and node.name == name), None)


def check_counter(app):
    """The captures counter is heard as its count, tied to its caption, and
    follows a single shot; None when it does, else what went wrong."""
    counters = [node for node in nodes(app)
                if node.getRoleName() == "label" and labelled_by(node) == ["Captures:"]]
    if len(counters) != 1:
        return "one label should be labelled by \"Captures:\", found %d" % len(counters)
    counter = counters[0]
    if counter.name != "0":
        return "the counter is named %r before any capture" % counter.name
    # On screen, so that the shot needs no question answered first.
    area = node_named(app, "text", "Screenshot Area:")
    area.queryEditableText().setTextContents("0,0,40,30")
    node_named(app, "push button", "Single Shot").queryAction().doAction(0)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and counter.name != "1":
        time.sleep(0.2)
    if counter.name != "1":
        return "the counter is named %r after a single shot" % counter.name
    return None


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        environment = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        process = subprocess.Popen([binary], env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            app = application_named("tarnwick", 20)
            if app is None:
                print("FAIL: the application never appeared on the accessibility bus")
                return 1
            seen = set()
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                seen = {(node.getRoleName(), node.name) for node in nodes(app)}
                if all(item in seen for item in EXPECTED):
                    break
                time.sleep(0.2)
            missing = [item for item in EXPECTED if item not in seen]
            if missing:
                print("FAIL: not exposed:", missing)
                print("exposed:", sorted(seen))
                return 1
            described = {node.name: node.description for node in nodes(app) if node.getRoleName() == "text"}
            wrong = {name: described.get(name) for name, text in DESCRIBED.items() if described.get(name) != text}
            if wrong:
                print("FAIL: descriptions differ:", wrong)
                return 1
            problem = check_counter(app)
            if problem:
                print("FAIL:", problem)
                return 1
            print("PASS: %d controls exposed with their names, %d with their problems, the counter with its count"
                  % (len(EXPECTED), len(DESCRIBED)))
            return 0
        finally:
            process.terminate()
            process.wait(10)


if __name__ == "__main__":
    sys.exit(main())
