#!/usr/bin/python3
"""The main window as a screen reader finds it, over AT-SPI on the private accessibility bus of
scripts/test-env: the names and roles of its controls, a recording started and stopped through
the Record button's action, and the same done with the keyboard alone (Tab and Space sent to the
display with xdotool). Each recording must leave a playable file.

Usage: a11y_test.py <program>   (exits 77, skipped, without a display or an accessibility bus)
"""

import glob
import os
import subprocess
import sys
import time
import warnings

SKIP = 77


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


if not os.environ.get("DISPLAY"):
    skip("needs an X display; run under scripts/test-env")
try:
    import gi

    # Atspi.Action.get_action_name is marked deprecated, but libatspi 2.46 has no other name
    # for it.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as e:
    skip("python3-gi with Atspi 2.0 is not installed: %s" % e)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_until(what, probe, timeout=60.0):
    """Polls probe() until it returns something true; the limit only keeps a broken build from
    hanging the test."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def fresh(acc):
    # The screen reader's view now, not what the client library kept from before.
    try:
        acc.clear_cache()
    except (AttributeError, GLib.Error):
        pass
    return acc


def walk(acc, depth=0):
    if acc is None or depth > 12:
        return
    yield acc
    try:
        n = acc.get_child_count()
    except GLib.Error:
        return
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass
    return None


def main_window(app):
    for i in range(app.get_child_count()):
        w = app.get_child_at_index(i)
        if w is not None and w.get_name() == "Kestrovane Video Capture" and showing(w):
            return w
    return None


def showing(acc):
    return acc.get_state_set().contains(Atspi.StateType.SHOWING)


def controls(window):
    """The visible controls by name: {name: accessible}."""
    found = {}
    for acc in walk(fresh(window)):
        if acc is window or not showing(acc):
            continue
        found.setdefault(acc.get_name(), acc)
    return found


def by_role(window, role):
    return [a for a in walk(fresh(window)) if a is not window and showing(a) and
            a.get_role() == role]


def focused_name(window):
    for acc in walk(fresh(window)):
        if acc.get_state_set().contains(Atspi.StateType.FOCUSED):
            return acc.get_name()
    return None


def press(acc):
    names = [Atspi.Action.get_action_name(acc, i) for i in range(Atspi.Action.get_n_actions(acc))]
    check("Press" in names or "Toggle" in names,
          "%r offers a press action (%s)" % (acc.get_name(), ", ".join(names)))
    index = names.index("Press") if "Press" in names else names.index("Toggle")
    return Atspi.Action.do_action(acc, index)


def button(window, name):
    return wait_until("a push button named %r" % name,
                      lambda: next((a for a in by_role(window, Atspi.Role.PUSH_BUTTON)
                                    if a.get_name() == name), None), 30)


def status_line(window):
    for a in by_role(window, Atspi.Role.LABEL):
        if a.get_name().startswith("Frame number: "):
            return a.get_name()
    return None


def recordings():
    folder = os.path.join(os.environ["HOME"], "Documents", "Kestrovane", "VideoCapture")
    return sorted(glob.glob(os.path.join(folder, "*.mp4")))


def playable(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=60)
    try:
        return int(out.stdout.strip().split(",")[0]) > 0
    except ValueError:
        return False


def record_once(window, start, stop, how):
    """Starts with start(), waits for the first progress report, stops with stop(), waits until
    the file is finished; checks the names and the state a screen reader hears on the way."""
    before = len(recordings())
    start()
    wait_until("the Record button to be named Stop (%s)" % how,
               lambda: any(a.get_name() == "Stop"
                           for a in by_role(window, Atspi.Role.PUSH_BUTTON)))
    stop_button = button(window, "Stop")
    check(stop_button.get_description() == "Recording",
          "%s: the state is announced as %r" % (how, stop_button.get_description()))
    line = wait_until("a progress line", lambda: status_line(window))
    check(line.startswith("Frame number: "), "%s: the status line reads %r" % (how, line))
    stop()
    record = button(window, "Record")
    wait_until("the file to be finished (%s)" % how,
               lambda: fresh(record).get_description() == "Ready", 120)
    after = recordings()
    check(len(after) == before + 1, "%s: one new recording (%d files)" % (how, len(after)))
    if after:
        check(playable(after[-1]), "%s: %s holds video frames" % (how, os.path.basename(after[-1])))


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, timeout=20)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([sys.argv[1]], env=env)
    try:
        try:
            app = wait_until("the program on the accessibility bus", lambda: app_of(proc.pid), 30)
        except AssertionError:
            if subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                               "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                              capture_output=True).returncode != 0:
                skip("no accessibility bus (scripts/test-env starts one)")
            raise
        fresh(app)
        window = wait_until("the main window", lambda: main_window(fresh(app)), 30)

        # What a screen reader lists: every image button by what it does, with its role.
        want = {
            "Record": [Atspi.Role.PUSH_BUTTON],
            "Play": [Atspi.Role.PUSH_BUTTON],
            "Open Containing Folder": [Atspi.Role.PUSH_BUTTON],
            "Options": [Atspi.Role.PUSH_BUTTON],
            "Mark Video Window": [Atspi.Role.CHECK_BOX],
            "Always on top": [Atspi.Role.TOGGLE_BUTTON, Atspi.Role.PUSH_BUTTON],
            "Help": [Atspi.Role.PUSH_BUTTON],
            "Minimize": [Atspi.Role.PUSH_BUTTON],
            "Close": [Atspi.Role.PUSH_BUTTON],
        }
        found = wait_until("the named buttons",
                           lambda: (lambda c: c if all(n in c for n in want) else None)(
                               controls(window)), 30)
        for name, roles in want.items():
            acc = found[name]
            check(acc.get_role() in roles,
                  "%r is a %s" % (name, acc.get_role_name()))
            states = acc.get_state_set()
            check(states.contains(Atspi.StateType.FOCUSABLE), "%r can take the focus" % name)
        # Qt 6.4's bridge has no toggle-button role and does not pass the checkable state on:
        # Top is a push button that is checked while on, as Qt's own checkable buttons are.
        for name in ("Mark Video Window", "Always on top"):
            check(not found[name].get_state_set().contains(Atspi.StateType.CHECKED),
                  "%r is off" % name)
        check(found["Record"].get_description() == "Ready", "the state reads Ready at start")
        check(not any(a.get_role() == Atspi.Role.FILLER and a.get_name() == ""
                      and a.get_state_set().contains(Atspi.StateType.FOCUSABLE)
                      for a in walk(fresh(window))),
              "no nameless focusable filler")
        info = next((a for a in walk(fresh(window)) if a.get_name() == "Capture area"), None)
        check(info is not None, "the info box is there as Capture area")

        # Top through its action: the toggle's state follows.
        press(found["Always on top"])
        wait_until("Always on top to be checked",
                   lambda: fresh(found["Always on top"]).get_state_set().contains(
                       Atspi.StateType.CHECKED), 20)
        press(found["Always on top"])
        wait_until("Always on top to be unchecked",
                   lambda: not fresh(found["Always on top"]).get_state_set().contains(
                       Atspi.StateType.CHECKED), 20)
        check(True, "Always on top toggles through its action")

        # A recording through the Record button's action, as a screen reader presses it.
        record_once(window, lambda: press(button(window, "Record")),
                    lambda: press(button(window, "Stop")), "AT-SPI action")

        # The keyboard alone: the focus starts on Record and goes round the buttons with Tab.
        wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                              "^Kestrovane Video Capture$"], capture_output=True, text=True,
                             timeout=20).stdout.split()
        check(bool(wid), "the main window is on the display")
        xdotool("windowfocus", "--sync", wid[0])
        order = ["Play", "Open Containing Folder", "Options", "Mark Video Window",
                 "Always on top", "Help", "Minimize", "Close", "Record"]
        seen = []
        for expected in order:
            xdotool("key", "Tab")
            seen.append(wait_until("the focus on %r" % expected,
                                   lambda: (lambda n: n if n == expected else None)(
                                       focused_name(window)), 20))
        check(seen == order, "Tab goes round: " + ", ".join(seen))
        record_once(window, lambda: xdotool("key", "space"), lambda: xdotool("key", "space"),
                    "keyboard")

        # Close through its action ends the program.
        press(button(window, "Close"))
        code = proc.wait(timeout=60)
        check(code == 0, "the program ended with %d after Close" % code)
    except AssertionError as e:
        check(False, str(e))
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
