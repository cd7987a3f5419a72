#!/usr/bin/python3
"""What a screen reader hears from the real varnok-panel, over the real AT-SPI bus.

The script starts itself again inside a private session bus (dbus-run-session), which starts its
own accessibility bus in a private runtime directory (the bus's socket lives there, so copies
running side by side never share it). The test reads the accessible tree, listens to the events
a screen reader listens to, and types and clicks on a private X server (Xvfb) with xdotool. Port 0 is the demo board, whose inputs follow
its relays, so a relay switched on lights its input with the next status line.

usage: tst_accessibility.py PATH-TO-VARNOK-PANEL
Exits 77 (skipped) when a tool it needs is missing.
"""

import collections
import ctypes
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

SKIP = 77
# A failure bound, never the expected time: the panel answers within milliseconds.
DEADLINE = 30.0

# Everything, as a screen reader that listens to much (Orca) makes Qt send it: Qt sends only
# the kinds of event someone listens to.
EVENTS = ("object:", "window:", "focus:")
# A press a screen reader keeps up with: the state that changed, told once.
EVENTS_PER_PRESS = 6
# Presses as quick as a user's who knows the panel.
PRESS_INTERVAL = 0.15

# Imported inside the private buses only: pyatspi connects to the accessibility bus at once.
pyatspi = None
GLib = None
PANEL = None


def end_with_parent():
    """Run in a child before it starts: it gets SIGKILL when the test process ends, however the
    test ends, so that no server is left holding the test's output."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_xvfb():
    """A private X server on a display number it picks itself, so that runs side by side meet
    no other program's display."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 1)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number.decode().strip()


def pump_until(condition, deadline=DEADLINE):
    """Dispatches AT-SPI events until condition() holds; returns its last value."""
    context = GLib.MainContext.default()
    end = time.monotonic() + deadline
    while True:
        while context.pending():
            context.iteration(False)
        value = condition()
        if value or time.monotonic() > end:
            return value
        context.iteration(False)
        time.sleep(0.01)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


class ScreenReaderTest(unittest.TestCase):
    """One panel for the whole sequence, as one user session: each step starts where the last
    one left the focus."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb()
        cls.events = []
        cls.listener = lambda event: cls.events.append(cls.record(event))
        pyatspi.Registry.registerEventListener(cls.listener, *EVENTS)
        env = dict(os.environ, DISPLAY=cls.display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("QT_SCALE_FACTOR", None)
        cls.panel = subprocess.Popen([PANEL], env=env, preexec_fn=end_with_parent)
        cls.app = pump_until(cls.find_app)
        if cls.app is None:
            cls.tearDownClass()
            raise RuntimeError("varnok-panel did not appear on the accessibility bus")

    @classmethod
    def tearDownClass(cls):
        pyatspi.Registry.deregisterEventListener(cls.listener, *EVENTS)
        if cls.panel.poll() is None:
            cls.panel.send_signal(signal.SIGTERM)
            try:
                cls.panel.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                cls.panel.kill()
                cls.panel.wait()
        cls.xvfb.terminate()
        cls.xvfb.wait()

    @staticmethod
    def record(event):
        """An event of the panel's, with its source's role and name as they were: a message
        may be gone when the test reads it. Other programs' events are None."""
        try:
            if event.source.getApplication().name != "varnok-panel":
                return None
            return (event.type, event.source, event.detail1, event.source.getRoleName(),
                    event.source.name)
        except Exception:
            return None

    @classmethod
    def find_app(cls):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "varnok-panel" and app.childCount > 0:
                return app
        return None

    def control(self, role, name):
        for node in walk(self.app):
            if node.getRoleName() == role and node.name == name:
                return node
        self.fail(f"no {role} named {name!r}")

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                              text=True, env=dict(os.environ, DISPLAY=self.display)).stdout

    def key(self, *keys):
        self.xdotool("key", "--delay", "50", *keys)

    def click(self, node):
        with warnings.catch_warnings():
            # pyatspi itself calls what libatspi has since renamed.
            warnings.simplefilter("ignore", DeprecationWarning)
            x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")

    def focused(self):
        for node in walk(self.app):
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
        return None

    def wait_focus(self, name):
        found = pump_until(lambda: (self.focused() or self.app).name == name)
        self.assertTrue(found, f"focus on {(self.focused() or self.app).name!r}, not {name!r}")
        return self.focused()

    def panel_events(self):
        return [event for event in self.events if event is not None]

    def announcements(self):
        """Notifications that appeared, in order, as a screen reader reads them: the name of
        the object the event came from."""
        said = []
        for kind, _, detail, role, name in self.panel_events():
            if kind == "object:state-changed:showing" and detail == 1 and role == "notification":
                said.append(name)
        return said

    def tooltip(self, node):
        """Rests the mouse on node and returns the tooltip's text, as it is on the bus."""
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # Onto a control without a tooltip, so that the last one goes, and back: a tooltip
        # shows only while the window is active, so the mouse stays on it.
        self.xdotool("mousemove", str(x + width // 2), str(y - 40))
        self.assertTrue(pump_until(lambda: not self.tooltips()), self.tooltips())
        self.xdotool("mousemove", str(x + width // 2), str(y + height // 2))
        tips = pump_until(self.tooltips)
        self.assertTrue(tips, "no tooltip appeared")
        return tips[0]

    def tooltips(self):
        return [node.name for node in walk(self.app)
                if node.getRoleName() == "tool tip" and node.getState().contains(
                    pyatspi.STATE_SHOWING)]

    def description_changes_of_the_focus(self, focus):
        """Descriptions said to change on the control that had the focus, which was focus
        when the events were cleared: this Qt sends the control instead of the new text, so a
        screen reader has nothing to speak."""
        found = []
        for kind, source, _, _, name in self.panel_events():
            if kind == "focus:":
                focus = source
            elif kind == "object:property-change:accessible-description" and source == focus:
                found.append(name)
        return found

    def heard(self, text):
        """Waits for a notification that contains text; returns all of them so far."""
        pump_until(lambda: any(text in said for said in self.announcements()))
        said = self.announcements()
        self.assertTrue(any(text in s for s in said), f"{text!r} not among {said}")
        return said

    def test_a_session(self):
        # Before any control has had the focus or the mouse.
        with self.subTest("the states are on the controls from the start"):
            field = self.control("text", "Puerto Serial ")
            # The ports are listed once the window is up.
            pump_until(lambda: "0 = built-in demo board" in field.description)
            self.assertTrue(field.description.startswith("Port number:\n"), field.description)
            self.assertNotIn("status line", field.description)
            self.assertIn("0 = built-in demo board", field.description)
            on = self.control("push button", "Relay 1 on")
            self.assertEqual(on.description,
                             "Relay 1 has not been switched yet. No inputs reported yet.")
            self.assertEqual(self.control("push button", "Relay 4 off").description,
                             "Relay 4 has not been switched yet. No inputs reported yet.")
            self.assertEqual(self.announcements(), [])

        # A bare X server has no window manager to give the window the keyboard.
        x_window = self.xdotool("search", "--sync", "--name", "^Varnok Control Pannel$")
        self.xdotool("windowfocus", "--sync", x_window.split()[0])
        self.assertTrue(pump_until(lambda: self.focused() is not None), "no control has focus")

        with self.subTest("the field's tooltip says nothing of status lines while closed"):
            self.assertNotIn("status line", self.tooltip(field))

        with self.subTest("Return in the field opens the port; the port is told first"):
            self.click(field)
            self.wait_focus("Puerto Serial ")
            self.key("ctrl+a", "0", "Return")
            said = self.heard("Port 0 is open")
            # Then the caption the button reads now, then the lamps the first status line set.
            self.assertTrue(said[0].startswith("Port 0 is open; the button reads Close."), said)
            first_lamp = re.search(r"(Input|Relay) \d is", said[0])
            if first_lamp:
                self.assertGreater(first_lamp.start(), said[0].index("Close."), said)
            self.control("push button", "Close")
            # The demo board's first status line: the inputs, read from a relay's buttons.
            pump_until(lambda: "Inputs: 1 off" in on.description)
            self.assertEqual(on.description,
                             "Relay 1 has not been switched yet. Inputs: 1 off, 2 off, 3 off, "
                             "4 off.")

        with self.subTest("the field's tooltip says a status line has come"):
            tip = self.tooltip(field)
            self.assertTrue(tip.endswith(
                "\n\nA status line from the board has arrived since port 0 was opened."), tip)

        with self.subTest("Tab reaches a relay button, which tells its state"):
            self.events.clear()
            self.key("Tab", "Tab")
            button = self.wait_focus("Relay 1 on")
            told = [kind for kind, _, _, _, name in self.panel_events() if name == "Relay 1 on"]
            self.assertIn("focus:", told)
            self.assertIn("Relay 1 has not been switched yet.", button.description)
            # Its description changed with the status line, while it had no focus: a screen
            # reader that keeps what it read is told so just before the button gets the focus.
            self.assertIn("object:property-change:accessible-description", told)
            self.assertLess(told.index("object:property-change:accessible-description"),
                            told.index("focus:"), told)

        with self.subTest("Space on it: the relay, then its input, are announced"):
            self.events.clear()
            self.key("space")
            self.heard("Relay 1 is on")
            # The demo's input follows the relay with its next status line.
            said = self.heard("Input 1 is on")
            self.assertTrue(said[0].startswith("Relay 1 is on"), said)
            # Read when asked: the focused button tells the new states, though it is not
            # said to have changed while it has the focus.
            self.assertTrue(button.description.startswith("Relay 1 is on. Inputs: 1 on,"),
                            button.description)
            pump_until(lambda: False, deadline=1.0)
            events = self.panel_events()
            print(f"one press: {len(events)} events", file=sys.stderr)
            self.assertLessEqual(len(events), EVENTS_PER_PRESS,
                                 [(kind, name) for kind, _, _, _, name in events])
            self.assertEqual(self.description_changes_of_the_focus(button), [])

        with self.subTest("Return on a focused Off button presses it"):
            self.events.clear()
            self.key("Tab", "Tab", "Tab", "Tab")
            off = self.wait_focus("Relay 1 off")
            self.key("Return")
            self.heard("Relay 1 is off")
            self.heard("Input 1 is off")
            self.assertTrue(off.description.startswith("Relay 1 is off."), off.description)

        with self.subTest("KP_Enter on a focused button presses it"):
            self.events.clear()
            self.key("shift+Tab", "shift+Tab", "shift+Tab")
            self.wait_focus("Relay 2 on")
            self.key("KP_Enter")
            self.heard("Relay 2 is on")
            self.heard("Input 2 is on")

        with self.subTest("status lines that repeat the inputs announce nothing"):
            # The demo board sends its status once a second.
            count = len(self.announcements())
            pump_until(lambda: False, deadline=2.5)
            self.assertEqual(len(self.announcements()), count, self.announcements())

        with self.subTest("a press every 150 ms: every result is announced, once"):
            self.click(self.control("push button", "Relay 2 off"))
            self.heard("Relay 2 is off")
            # Each press changes its relay: all four on, then all four off, and so on.
            order = [(k, "on") for k in range(1, 5)] + [(k, "off") for k in range(1, 5)]
            presses = [order[i % len(order)] for i in range(20)]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                spots = {}
                for k, word in order:
                    x, y, width, height = self.control(
                        "push button", f"Relay {k} {word}").queryComponent().getExtents(
                            pyatspi.DESKTOP_COORDS)
                    spots[k, word] = (x + width // 2, y + height // 2)
            pump_until(lambda: False, deadline=1.0)
            self.events.clear()
            focus = self.focused()
            start = time.monotonic()
            for i, press in enumerate(presses):
                # Events are read as they come, as a screen reader reads them: a message
                # object does not last for ever.
                pump_until(lambda: time.monotonic() >= start + i * PRESS_INTERVAL)
                x, y = spots[press]
                self.xdotool("mousemove", str(x), str(y), "click", "1")
            took = time.monotonic() - start
            expected = [f"Relay {k} is {word}" for k, word in presses]

            def results():
                return [found for said in self.announcements()
                        for found in re.findall(r"Relay \d is o(?:n|ff)", said)]
            pump_until(lambda: len(results()) >= len(expected))
            # Whatever came late, too.
            pump_until(lambda: False, deadline=1.0)
            # Changes close together are told in one message, the relays by their numbers.
            self.assertEqual(collections.Counter(results()), collections.Counter(expected),
                             self.announcements())
            events = self.panel_events()
            print(f"{len(presses)} presses in {took:.2f} s: {len(events)} events, "
                  f"{len(self.announcements())} messages", file=sys.stderr)
            self.assertLessEqual(len(events), EVENTS_PER_PRESS * len(presses),
                                 [(kind, name) for kind, _, _, _, name in events])
            self.assertEqual(self.description_changes_of_the_focus(focus), [])
            # The button that had the focus tells the last state when asked.
            self.assertTrue(self.focused().description.startswith("Relay 4 is on. Inputs:"),
                            self.focused().description)

        with self.subTest("a click on Close closes the port, and says so"):
            self.events.clear()
            self.click(self.control("push button", "Close"))
            said = self.heard("Port 0 is closed")
            self.assertTrue(said[-1].startswith("Port 0 is closed; the button reads Open."), said)
            self.control("push button", "Open")
            self.assertNotIn("status line", self.tooltip(field))


def main():
    global PANEL
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    PANEL = sys.argv.pop(1)
    for tool in ("Xvfb", "xdotool", "dbus-run-session"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return SKIP
    if importlib.util.find_spec("pyatspi") is None:
        print("skipped: pyatspi is not installed (Debian package python3-pyatspi)")
        return SKIP
    inside = os.environ.get("VARNOK_A11Y_RUNTIME")
    if not inside or inside != os.environ.get("XDG_RUNTIME_DIR"):
        with tempfile.TemporaryDirectory(prefix="varnok-a11y-") as runtime:
            os.chmod(runtime, 0o700)
            env = dict(os.environ, XDG_RUNTIME_DIR=runtime, VARNOK_A11Y_RUNTIME=runtime)
            # Nothing of the caller's desktop: the buses and the display are the test's own.
            for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY",
                         "WAYLAND_DISPLAY"):
                env.pop(name, None)
            return subprocess.run(["dbus-run-session", "--", sys.executable, __file__, PANEL,
                                   *sys.argv[1:]], env=env).returncode
    global pyatspi, GLib
    import pyatspi
    from gi.repository import GLib
    result = unittest.main(verbosity=2, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
