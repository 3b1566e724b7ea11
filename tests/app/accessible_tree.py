#!/usr/bin/python3
"""Reads a program's window through the accessibility bus (AT-SPI), as a screen reader does.

usage: accessible_tree.py [--press NAME]... PROGRAM [ARGUMENT...]

Starts PROGRAM with accessibility switched on, waits until its window is on the bus and prints
every object of its tree, one line each: "object", its depth, role, name, description and the
name of the label that labels it, separated by tabs. Then it presses each named push button in
turn and prints every change of an object's name that follows, as "name-changed", role and the
new name. It ends the program at the end. Needs a session bus (dbus-run-session), a display and
Debian's at-spi2-core and python3-pyatspi.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def field(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
            return relation.getTarget(0).name
    return ""


def walk(accessible, depth, found):
    print("object\t%d\t%s\t%s\t%s\t%s" % (depth, accessible.getRoleName(), field(accessible.name),
                                          field(accessible.description),
                                          field(labelled_by(accessible))))
    if accessible.getRoleName() == "push button":
        found[accessible.name] = accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, found)


def application_of(program, deadline):
    pid = program.pid
    while time.time() < deadline and program.poll() is None:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            try:
                if application is not None and application.get_process_id() == pid and any(
                        application.getChildAtIndex(j).getRoleName() == "frame"
                        for j in range(application.childCount)):
                    return application
            except Exception:  # an application that left the bus meanwhile
                pass
        time.sleep(0.2)
    return None


def main(arguments):
    presses = []
    while len(arguments) >= 2 and arguments[0] == "--press":
        presses.append(arguments[1])
        arguments = arguments[2:]
    if not arguments:
        print(__doc__, file=sys.stderr)
        return 2
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    # A program that ends before its window appears (a display not yet taking connections) is
    # started again, twice at most.
    for _ in range(3):
        program = subprocess.Popen(arguments, env=environment, stdout=subprocess.DEVNULL)
        application = application_of(program, time.time() + 60)
        if application is not None or program.poll() is None:
            break
        print("the program ended with status %d before its window appeared" % program.returncode,
              file=sys.stderr)
        time.sleep(1)
    try:
        if application is None:
            print("the program's window did not appear on the accessibility bus (%s)" %
                  ("still running" if program.poll() is None else
                   "it ended with status %d" % program.returncode), file=sys.stderr)
            return 1
        time.sleep(1)  # the window's controls settle
        buttons = {}
        walk(application, 0, buttons)
        sys.stdout.flush()
        if not presses:
            return 0

        def changed(event):
            if event.source is not None and event.host_application is not None and \
                    event.host_application.get_process_id() == program.pid:
                print("name-changed\t%s\t%s" % (event.source.getRoleName(), field(event.source.name)))
                sys.stdout.flush()

        def press():
            for name in presses:
                if name in buttons:
                    buttons[name].queryAction().doAction(0)
                else:
                    print("no push button named %s" % name, file=sys.stderr)
            return False

        pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name")
        GLib.timeout_add(300, press)
        GLib.timeout_add(4000, lambda: pyatspi.Registry.stop() and False)
        pyatspi.Registry.start()
        return 0
    finally:
        program.terminate()
        program.wait(10)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
