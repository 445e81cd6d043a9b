#!/usr/bin/python3
"""End-to-end walk through the client window, as a person would do it.

Starts a private X display (Xvfb), a private D-Bus session with the
accessibility bus, the reference server on a free loopback port with a fresh
data directory, and the real client binary with the fake camera showing a
face picture.  The window is found and read through the accessibility
interface (AT-SPI) and driven with real mouse clicks and key presses
(xdotool).  Every wait polls for what a person would see, with a deadline.

Exit status: 0 passed, 1 failed, 77 skipped (something the walk needs is not
installed on this machine).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

SKIP = 77

# What the window shows; the client's own texts.
TITLE = "Quorvid Client"
READY = "Ready to login"
CAPTURE = "拍照"
LOGIN = "登录"
REGISTER = "注册"
CAPTURED = "成功捕获人脸图像"
SETTINGS_TITLE = "服务器设置"
TEST_CONNECTION = "测试Socket连接"
TEST_OK = "Socket连接成功!"
SETTINGS_OK = "确定"
SETTINGS_UPDATED = "Server settings updated"
REGISTER_OK_TITLE = "注册成功"
REGISTER_OK_TEXT = "您已成功注册\n"
LOGIN_OK_TITLE = "登录成功"
LOGIN_OK_TEXT = "您已通过人脸认证登录成功啦.\n"
LOGIN_FAIL_TITLE = "登录失败"
LOGIN_FAIL_TEXT = "登录失败\n"
CONNECT_FAIL_TITLE = "连接错误"
CONNECT_FAIL_PREFIX = "连接失败:"
DISCONNECTED = "与服务器连接断开"
REGISTER_OK_STATUS = "注册成功: "
LOGIN_OK_STATUS = "登录成功: "
LOGIN_FAIL_STATUS = "登录失败: "

USER = "hopper"
PASSWORD = "Cobol-1959!"
WRONG_PASSWORD = "Fortran-1957?"

Atspi = None
GLib = None


class WalkFailure(Exception):
    pass


def log(*items):
    print("[walk %7.2fs]" % (time.monotonic() - START), *items, flush=True)


START = time.monotonic()


def skip(reason):
    print("SKIP:", reason, flush=True)
    sys.exit(SKIP)


# ---- processes ------------------------------------------------------------


class Processes:
    """Every process the walk starts, ended by pid in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        process.walk_name = name
        self.started.append(process)
        log("started", name, "pid", process.pid)
        return process

    def stop(self, process, grace=5.0):
        if process.poll() is None:
            try:
                process.send_signal(signal.SIGTERM)
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.started:
            self.started.remove(process)
        return process.returncode

    def stop_all(self):
        for process in reversed(list(self.started)):
            self.stop(process)
        reap_orphans()


PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Helpers that the started processes start in turn (the accessibility
    bus, its registry) stay our children when their parent goes, so they are
    reaped here instead of lingering."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def child_pids():
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields after it count.
        fields = stat[stat.rindex(b")") + 2:].split()
        if int(fields[1]) == os.getpid():
            pids.append(int(entry))
    return pids


def reap_orphans(timeout=10.0):
    """Ends and reaps what is left below us (called once every process the
    walk started itself has been waited for)."""
    deadline = time.monotonic() + timeout
    ending = signal.SIGTERM
    while True:
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            return
        if time.monotonic() > deadline:
            if ending == signal.SIGKILL:
                return
            ending, deadline = signal.SIGKILL, deadline + 5
        for pid in child_pids():
            try:
                os.kill(pid, ending)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def read_line_with_deadline(stream, deadline, what):
    """Reads one line from a pipe, failing at the deadline."""
    import select
    buffer = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            raise WalkFailure("%s: pipe closed before a line arrived (got %r)" % (what, buffer))
        if chunk == b"\n":
            return buffer.decode("utf-8", "replace")
        buffer += chunk
    raise WalkFailure("%s: no line within the deadline (got %r)" % (what, buffer))


# ---- the walk's world ------------------------------------------------------


class World:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.processes = Processes()
        self.display = None
        self.base_env = None
        self.shot_count = 0
        self.shots_dir = os.path.join(workdir, "screenshots")
        os.makedirs(self.shots_dir, exist_ok=True)
        self.client = None
        self.client_log_path = None
        self.client_logs = []
        self.server = None
        self.server_port = None

    # X display, D-Bus session and accessibility bus.
    def start_display(self):
        read_end, write_end = os.pipe()
        xvfb = self.processes.start(
            "Xvfb",
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x640x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.workdir, "xvfb.log"), "wb"))
        os.close(write_end)
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            line = read_line_with_deadline(pipe, time.monotonic() + 20, "Xvfb display number")
        self.display = ":" + line.strip()
        if xvfb.poll() is not None:
            raise WalkFailure("Xvfb exited with status %s" % xvfb.returncode)
        log("X display", self.display)

        env = {k: v for k, v in os.environ.items()
               if k not in ("AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS",
                            "WAYLAND_DISPLAY", "SESSION_MANAGER")}
        env["DISPLAY"] = self.display
        home = os.path.join(self.workdir, "home")
        for sub in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        env["HOME"] = home
        env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        env["XDG_DATA_HOME"] = os.path.join(home, "data")
        env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
        env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")

        bus_path = os.path.join(self.workdir, "session-bus")
        read_end, write_end = os.pipe()
        self.processes.start(
            "dbus-daemon",
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:path=" + bus_path, "--print-address=%d" % write_end],
            pass_fds=(write_end,), env=env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.workdir, "dbus.log"), "wb"))
        os.close(write_end)
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            address = read_line_with_deadline(pipe, time.monotonic() + 20, "D-Bus address").strip()
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        log("session bus", address)

        self.processes.start(
            "at-spi-bus-launcher",
            [self.args.atspi_launcher, "--launch-immediately"],
            env=env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.workdir, "atspi.log"), "wb"))
        self.base_env = env

        # The walk's own accessibility client talks to this session only.
        for key in ("AT_SPI_BUS_ADDRESS",):
            os.environ.pop(key, None)
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        global Atspi, GLib
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi as _Atspi, GLib as _GLib
        Atspi, GLib = _Atspi, _GLib
        Atspi.init()
        # Short reads: while the client's GUI thread waits on its socket a
        # read cannot be answered, and the poll simply tries again.
        Atspi.set_timeout(1500, 15000)

    # The reference server.
    def start_server(self):
        data = os.path.join(self.workdir, "server-data")
        self.audit_path = os.path.join(self.workdir, "audit.log")
        os.makedirs(data, exist_ok=True)
        stdout_path = os.path.join(self.workdir, "server.stdout")
        self.server_stdout = open(stdout_path, "wb")
        read_end, write_end = os.pipe()
        self.server = self.processes.start(
            "quorvid-server",
            [self.args.server, "--listen", "127.0.0.1:0", "--data", data,
             "--audit-log", self.audit_path],
            env=self.tool_env(), stdout=write_end,
            stderr=open(os.path.join(self.workdir, "server.stderr"), "wb"))
        os.close(write_end)
        self.server_pipe = os.fdopen(read_end, "rb", buffering=0)
        deadline = time.monotonic() + 30
        while True:
            line = read_line_with_deadline(self.server_pipe, deadline, "server's listening line")
            self.server_stdout.write(line.encode() + b"\n")
            match = re.search(r"listening.*127\.0\.0\.1:(\d+)", line)
            if match:
                self.server_port = int(match.group(1))
                break
        log("server listening on port", self.server_port)
        self.server_data = data

    def stop_server(self):
        if self.server.poll() is not None:
            raise WalkFailure("the server died before it was stopped (status %s)"
                              % self.server.returncode)
        status = self.processes.stop(self.server)
        log("server stopped, status", status)
        return status

    def tool_env(self):
        return dict(self.base_env)

    # The client.
    def start_client(self, picture):
        env = self.tool_env()
        env["QUORVID_FAKECAM_PICTURE"] = picture
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_FORCE_STDERR_LOGGING"] = "1"
        # No OpenGL: software drawing is what a virtual display has anyway,
        # and the GL drivers leave allocations behind at exit.
        env["QT_XCB_GL_INTEGRATION"] = "none"
        env.pop("QT_ACCESSIBILITY", None)
        # libxkbcommon-x11 hands strndup a keymap name that is not
        # NUL-terminated, which is allowed but trips strict string checks.
        env["ASAN_OPTIONS"] = ":".join(
            option for option in env.get("ASAN_OPTIONS", "").split(":")
            if option and not option.startswith("strict_string_checks")) + ":strict_string_checks=0"
        index = len(self.client_logs) + 1
        self.client_log_path = os.path.join(self.workdir, "client-%d.log" % index)
        self.client_logs.append(self.client_log_path)
        self.client = self.processes.start(
            "quorvid-client", [self.args.client], env=env,
            stdout=open(os.path.join(self.workdir, "client-%d.stdout" % index), "wb"),
            stderr=open(self.client_log_path, "wb"))
        return self.client

    def client_log(self):
        with open(self.client_log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # Screens.
    def screenshot(self, name, crop=None):
        self.shot_count += 1
        path = os.path.join(self.shots_dir, "%02d-%s.png" % (self.shot_count, name))
        argv = ["import", "-display", self.display, "-window", "root"]
        if crop:
            argv += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"]
        subprocess.run(argv + [path], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log("screenshot", path)
        return path

    def grab_pixels(self, box):
        """The screen's pixels in box (x, y, w, h) as (w, h, rgb bytes)."""
        x, y, w, h = box
        out = subprocess.run(
            ["import", "-display", self.display, "-window", "root",
             "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "ppm:-"],
            check=True, timeout=30, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        # Binary PPM: "P6", width, height, maxval, one whitespace, pixels.
        fields = []
        position = 0
        while len(fields) < 4:
            while out[position:position + 1].isspace():
                position += 1
            if out[position:position + 1] == b"#":
                position = out.index(b"\n", position) + 1
                continue
            end = position
            while not out[end:end + 1].isspace():
                end += 1
            fields.append(out[position:end])
            position = end
        if fields[0] != b"P6":
            raise WalkFailure("unexpected screen grab format %r" % fields[0])
        width, height = int(fields[1]), int(fields[2])
        return width, height, out[position + 1:position + 1 + width * height * 3]

    # Keyboard and mouse, as a person uses them.
    def xdotool(self, *argv):
        subprocess.run(["xdotool"] + list(argv), check=True, timeout=30,
                       env=self.base_env, stdout=subprocess.DEVNULL)

    def click(self, box):
        x, y, w, h = box
        self.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")

    def type_text(self, text):
        self.xdotool("type", "--delay", "30", "--", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)


# ---- reading the screen through AT-SPI -------------------------------------


def poll(what, predicate, timeout, world=None):
    """Polls predicate until it returns something true; fails at the deadline."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            result = predicate()
            if result:
                return result
        except Exception as error:  # AT-SPI reads time out while the client is busy
            if isinstance(error, WalkFailure):
                raise
            last_error = error
        if time.monotonic() > deadline:
            detail = " (last error: %s)" % last_error if last_error else ""
            if world is not None:
                try:
                    world.screenshot("failed")
                except Exception:
                    pass
            raise WalkFailure("timed out after %.0f s waiting for %s%s" % (timeout, what, detail))
        time.sleep(0.1)


class Node:
    """A snapshot of one accessible object."""

    def __init__(self, accessible, role, name, depth, path):
        self.accessible = accessible
        self.role = role
        self.name = name
        self.depth = depth
        self.path = path

    def __repr__(self):
        return "%s%s %r" % ("  " * self.depth, self.role, self.name)

    def states(self):
        return self.accessible.get_state_set()

    def has_state(self, state):
        return self.states().contains(state)

    @property
    def enabled(self):
        return self.has_state(Atspi.StateType.ENABLED)

    @property
    def showing(self):
        return self.has_state(Atspi.StateType.SHOWING)

    def box(self):
        extents = self.accessible.get_extents(Atspi.CoordType.SCREEN)
        return extents.x, extents.y, extents.width, extents.height

    def text(self):
        """The text a label or field shows."""
        if "Text" in self.accessible.get_interfaces():
            return Atspi.Text.get_text(self.accessible, 0, Atspi.Text.get_character_count(self.accessible))
        return self.name


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def snapshot(root, max_depth=12):
    """All objects under root, depth first, read fresh (no cached values)."""
    nodes = []

    def visit(accessible, depth, path):
        accessible.clear_cache()
        node = Node(accessible, accessible.get_role_name(), accessible.get_name() or "", depth, path)
        nodes.append(node)
        if depth >= max_depth:
            return
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is not None:
                visit(child, depth + 1, path + (index,))

    visit(root, 0, ())
    return nodes


class Window:
    """The client's top-level windows, as the accessibility interface shows them."""

    def __init__(self, world):
        self.world = world

    def app(self):
        app = application(self.world.client.pid)
        if app is None:
            raise WalkFailure("the client is not on the accessibility bus") if \
                self.world.client.poll() is not None else LookupError("no application yet")
        return app

    def toplevels(self):
        app = self.app()
        app.clear_cache()
        result = []
        for index in range(app.get_child_count()):
            child = app.get_child_at_index(index)
            if child is not None:
                result.append(snapshot(child))
        return result

    def main(self):
        for tree in self.toplevels():
            if tree[0].role == "frame" and tree[0].name == TITLE:
                return tree
        return None

    def dialogs(self):
        """Open dialogs and message boxes (showing top-levels other than the main window)."""
        found = []
        for tree in self.toplevels():
            top = tree[0]
            if top.role == "frame" and top.name == TITLE:
                continue
            if top.has_state(Atspi.StateType.SHOWING) or top.has_state(Atspi.StateType.VISIBLE):
                found.append(tree)
        return found


def find(tree, role=None, name=None, showing=None):
    for node in tree:
        if role is not None and node.role != role:
            continue
        if name is not None and node.name != name:
            continue
        if showing is not None and node.showing != showing:
            continue
        return node
    return None


def find_all(tree, role=None):
    return [node for node in tree if role is None or node.role == role]


def dump(tree):
    return "\n".join(repr(node) for node in tree)


# ---- the walk --------------------------------------------------------------


class Walk:
    def __init__(self, world):
        self.world = world
        self.window = Window(world)
        self.expected_exchanges = []  # (type, username, success) in order

    # Helpers a person would use: look, then act.
    def wait_main(self, what, predicate, timeout=30, dialog_open=False):
        """Polls the main window; a message box nobody expects fails at once."""
        def check():
            if not dialog_open:
                for tree in self.window.dialogs():
                    if tree[0].role in ("alert", "dialog"):
                        raise WalkFailure("waiting for %s, the dialog %r opened: %r"
                                          % (what, tree[0].name, self.dialog_texts(tree)))
            tree = self.window.main()
            if tree is None:
                return None
            return predicate(tree)
        return poll(what, check, timeout, self.world)

    def main_tree(self, timeout=30):
        return self.wait_main("the main window", lambda tree: tree, timeout, dialog_open=True)

    def status_is(self, expected, timeout=30, dialog_open=False):
        """Waits until the window's status line reads expected."""
        def check(tree):
            for node in find_all(tree, "label"):
                if node.text() == expected:
                    return node
            return None
        return self.wait_main("the status text %r" % expected, check, timeout, dialog_open)

    def button(self, name, enabled=True, timeout=30):
        def check(tree):
            node = find(tree, "push button", name)
            if node is not None and node.enabled == enabled:
                return node
            return None
        return self.wait_main("the %s button %s" % (name, "enabled" if enabled else "disabled"),
                              check, timeout)

    def wait_dialog(self, title, timeout=30):
        def check():
            for tree in self.window.dialogs():
                if tree[0].name == title:
                    return tree
                # Another dialog instead: what the person sees is wrong.
                if tree[0].role in ("alert", "dialog") and tree[0].name:
                    raise WalkFailure("expected the dialog %r, got %r: %r"
                                      % (title, tree[0].name, self.dialog_texts(tree)))
            return None
        return poll("the dialog %r" % title, check, timeout, self.world)

    def dialog_texts(self, tree):
        return [node.text() for node in tree if node.role == "label"]

    def press_ok(self, tree, ok_name="OK"):
        title = tree[0].name
        button = find(tree, "push button", ok_name)
        if button is None:
            raise WalkFailure("no %s button in %r:\n%s" % (ok_name, title, dump(tree)))
        self.world.click(button.box())

        def gone():
            return all(t[0].name != title for t in self.window.dialogs())
        poll("the dialog %r to close" % title, gone, 20, self.world)

    def no_dialog_open(self):
        open_dialogs = [tree[0].name for tree in self.window.dialogs()]
        if open_dialogs:
            raise WalkFailure("unexpected dialogs open: %r" % open_dialogs)

    def fields(self):
        tree = self.main_tree()
        texts = [n for n in tree if n.role in ("text", "password text")]
        if len(texts) < 2:
            raise WalkFailure("user name and password fields not found:\n%s" % dump(tree))
        return texts[0], texts[1]

    def fill(self, node, text):
        """Clicks into a field, selects what it holds and types over it."""
        self.world.click(node.box())
        poll("the focus in the field", lambda: node.has_state(Atspi.StateType.FOCUSED), 10, self.world)
        self.world.key("ctrl+a")
        if text:
            self.world.type_text(text)
        else:
            self.world.key("BackSpace")

    def camera_view(self):
        tree = self.main_tree()
        central = [n for n in tree if n.depth == 1 and n.role == "filler"]
        if not central:
            raise WalkFailure("no central area in the window:\n%s" % dump(tree))
        return tree[tree.index(central[0]) + 1]

    def window_box(self):
        tree = self.main_tree()
        return tree[0].box()

    def shot_window(self, name, *extra_trees):
        """A screenshot of the main window and any dialogs given, cropped to them."""
        boxes = [self.window_box()] + [tree[0].box() for tree in extra_trees]
        left = max(0, min(b[0] for b in boxes))
        top = max(0, min(b[1] for b in boxes))
        right = max(b[0] + b[2] for b in boxes)
        bottom = max(b[1] + b[3] for b in boxes)
        return self.world.screenshot(name, (left, top, right - left, bottom - top))

    # Steps.
    def open_window(self, picture):
        log("step: the window opens with the live picture")
        self.world.start_client(picture)
        self.status_is(READY, timeout=90)
        tree = self.main_tree()
        for name in (CAPTURE, LOGIN, REGISTER):
            if find(tree, "push button", name) is None:
                raise WalkFailure("no %s button:\n%s" % (name, dump(tree)))
        self.no_dialog_open()
        # The live picture: the camera view (the first thing in the window)
        # shows an image instead of its placeholder text, and its area holds
        # a picture rather than a plain background.
        def live():
            view = self.camera_view()
            if view.role != "image":
                return None
            w, h, pixels = self.world.grab_pixels(view.box())
            return picture_spread(pixels) > 20 and view
        view = poll("the live picture in the camera view", live, 30, self.world)
        log("live picture shown in", view.box())
        return self.shot_window("window-opened")

    def choose_menu(self, entry):
        """Opens the File menu with the mouse and clicks one of its entries."""
        tree = self.main_tree()
        menu = find(tree, "menu item", "File")
        if menu is None:
            raise WalkFailure("no File menu:\n%s" % dump(tree))
        self.world.click(menu.box())

        def item():
            for node in self.main_tree():
                if node.role == "menu item" and node.name == entry and node.showing:
                    box = node.box()
                    if box[2] > 0 and box[3] > 0:
                        return node
            return None
        self.world.click(poll("the %s entry of the File menu" % entry, item, 20, self.world).box())

    def exit_by_menu(self):
        log("step: File, Exit")
        self.choose_menu("Exit")
        client = self.world.client
        poll("the client to exit", lambda: client.poll() is not None, 60, self.world)
        self.world.processes.started.remove(client)
        status = client.returncode
        log("client exit status", status)
        if status != 0:
            raise WalkFailure("the client exited with status %s; its log:\n%s"
                              % (status, self.world.client_log()[-4000:]))

    def server_settings(self, port, expect_shown_port=None, test=True, shot=None):
        """File, Server Settings: the server's address and port, Test, OK."""
        log("step: server settings, port", port)
        self.choose_menu("Server Settings")
        dialog = self.wait_dialog(SETTINGS_TITLE)
        address = find(dialog, "text")
        spin = find(dialog, "spin button")
        if address is None or spin is None:
            raise WalkFailure("settings dialog without address or port field:\n%s" % dump(dialog))
        if expect_shown_port is not None:
            # A new run: the dialog shows the endpoint stored by the last OK.
            shown = int(Atspi.Value.get_current_value(spin.accessible))
            if shown != expect_shown_port or address.text() != "127.0.0.1":
                raise WalkFailure("the dialog shows %r:%d, expected the stored 127.0.0.1:%d"
                                  % (address.text(), shown, expect_shown_port))
        else:
            self.fill(address, "127.0.0.1")
            self.fill(spin, str(port))

        def entered():
            tree = self.wait_dialog(SETTINGS_TITLE)
            value = int(Atspi.Value.get_current_value(find(tree, "spin button").accessible))
            return find(tree, "text").text() == "127.0.0.1" and value == port
        poll("the dialog to show 127.0.0.1 and port %d" % port, entered, 10, self.world)

        if test:
            self.world.click(find(dialog, "push button", TEST_CONNECTION).box())

            def tested():
                tree = self.wait_dialog(SETTINGS_TITLE)
                if find(tree, "label", TEST_OK) is None:
                    return None
                button = find(tree, "push button", TEST_CONNECTION)
                return button.enabled and tree
            dialog = poll("%r in the settings dialog" % TEST_OK, tested, 20, self.world)
            if shot:
                self.shot_window(shot, dialog)
        self.world.click(find(dialog, "push button", SETTINGS_OK).box())
        poll("the settings dialog to close",
             lambda: all(t[0].name != SETTINGS_TITLE for t in self.window.dialogs()), 20, self.world)
        self.status_is(SETTINGS_UPDATED)

    def credentials(self, username, password):
        user_field, password_field = self.fields()
        self.fill(user_field, username)
        self.fill(password_field, password)

        def typed():
            user_now, password_now = self.fields()
            return (user_now.text() == username
                    and Atspi.Text.get_character_count(password_now.accessible) == len(password))
        poll("the typed user name and password", typed, 10, self.world)

    def capture(self):
        log("step: capture")
        self.world.click(self.button(CAPTURE).box())
        self.status_is(CAPTURED)
        self.no_dialog_open()

    def command(self, button_name, title, text_prefix, status_prefix, shot=None):
        """Presses Login or Register and reads the outcome dialog; returns the server's message."""
        log("step: %s, expecting %r" % (button_name, title))
        self.world.click(self.button(button_name).box())
        dialog = self.wait_dialog(title, timeout=60)
        texts = [t for t in self.dialog_texts(dialog) if t.startswith(text_prefix)]
        if len(texts) != 1:
            raise WalkFailure("dialog %r does not read %r...: %r"
                              % (title, text_prefix, self.dialog_texts(dialog)))
        message = texts[0][len(text_prefix):]
        if not message:
            raise WalkFailure("dialog %r carries no server message" % title)
        # Behind the dialog the status line tells the same, and the button
        # comes back only once the answer is in.
        self.status_is(status_prefix + message, timeout=10, dialog_open=True)
        if shot:
            self.shot_window(shot, dialog)
        self.press_ok(dialog)
        self.button(button_name, enabled=True)
        self.no_dialog_open()
        log("  server said", repr(message))
        return message


    def connection_lost(self):
        """The server goes away; Login tells of the failed connection."""
        log("step: the server stops; Login cannot connect")
        self.world.stop_server()
        self.status_is(DISCONNECTED)
        self.world.click(self.button(LOGIN).box())
        dialog = self.wait_dialog(CONNECT_FAIL_TITLE, timeout=30)
        texts = [t for t in self.dialog_texts(dialog) if t.startswith(CONNECT_FAIL_PREFIX)]
        if len(texts) != 1 or texts[0] == CONNECT_FAIL_PREFIX:
            raise WalkFailure("dialog %r does not read %r and the reason: %r"
                              % (CONNECT_FAIL_TITLE, CONNECT_FAIL_PREFIX, self.dialog_texts(dialog)))
        self.status_is(texts[0], timeout=10, dialog_open=True)
        self.shot_window("connection-error", dialog)
        self.press_ok(dialog)
        self.button(LOGIN, enabled=True)
        self.no_dialog_open()
        log("  client said", repr(texts[0]))


def parse_client_answers(text):
    """(type, success, message) of every answer the client's debug log reports."""
    pattern = re.compile(r'^收到服务器响应: 类型= "(.*)" , 成功= (true|false) , 消息= "(.*)"$')
    answers = []
    for line in text.splitlines():
        match = pattern.match(line)
        if match:
            answers.append((match.group(1), match.group(2) == "true", match.group(3)))
    return answers


def parse_audit(text):
    """(type, user, outcome, reason) of every request in the server's audit log."""
    pattern = re.compile(r'^\S+ peer=\S+ type="((?:[^"\\]|\\.)*)" user="((?:[^"\\]|\\.)*)" '
                         r'outcome=(\S+) reason=(\S+) ms=\d+$')
    records = []
    for line in text.splitlines():
        match = pattern.match(line)
        if not match:
            raise WalkFailure("audit line in an unknown format: %r" % line)
        records.append(match.groups())
    return records


def check_logs(world, expected, secrets):
    """The client's debug log and the server's audit log tell the same story."""
    log("step: the logs agree and hold no password")
    client_text = ""
    for path in world.client_logs:
        with open(path, "rb") as f:
            client_text += f.read().decode("utf-8", "replace")
    answers = parse_client_answers(client_text)
    with open(world.audit_path, "rb") as f:
        records = parse_audit(f.read().decode("utf-8", "replace"))
    seen = [(kind, success) for kind, _, success, _ in expected]
    if [(a[0], a[1]) for a in answers] != seen:
        raise WalkFailure("the client's log reports %r, the walk saw %r" % (answers, seen))
    if [a[2] for a in answers] != [message for _, _, _, message in expected]:
        raise WalkFailure("the client's log reports messages %r, the dialogs showed %r"
                          % ([a[2] for a in answers], [e[3] for e in expected]))
    if [(r[0], r[1], r[2] == "success") for r in records] != \
            [(kind, user, success) for kind, user, success, _ in expected]:
        raise WalkFailure("the audit log records %r, the walk saw %r" % (records, expected))
    # Every request the client says it sent went to this server, and the one
    # after the server stopped never arrived.
    sent = re.findall(r'^准备发送(登录|注册)请求到 "127\.0\.0\.1" : (\d+)$', client_text, re.M)
    if any(int(port) != world.server_port for _, port in sent):
        raise WalkFailure("requests went to other ports: %r" % sent)
    if len(sent) != len(records) + 1:
        raise WalkFailure("the client sent %d requests, the server recorded %d, one failed to connect"
                          % (len(sent), len(records)))
    log("  %d exchanges agree: %r" % (len(records), [(r[0], r[2], r[3]) for r in records]))

    # No password anywhere: logs, outputs, the server's data files.
    files = []
    for folder, _, names in os.walk(world.workdir):
        if os.path.basename(folder) == "screenshots":
            continue
        files += [os.path.join(folder, name) for name in names]
    for path in files:
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            content = f.read()
        for secret in secrets:
            if secret.encode() in content:
                raise WalkFailure("%s holds the password %r" % (path, secret))
    log("  no password in %d files" % len(files))

    for path in world.client_logs + [os.path.join(world.workdir, "server.stderr")]:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for marker in ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"):
            if marker in text:
                raise WalkFailure("%s reports %r:\n%s" % (path, marker, text[-3000:]))


def picture_spread(pixels):
    """Rough spread of grey levels: 0 for a plain area, large for a picture."""
    step = max(3, (len(pixels) // 3 // 4000) * 3)
    values = [(pixels[i] + pixels[i + 1] + pixels[i + 2]) // 3
              for i in range(0, len(pixels) - 2, step)]
    if not values:
        return 0
    mean = sum(values) / len(values)
    return (sum((v - mean) ** 2 for v in values) / len(values)) ** 0.5


# ---- main ------------------------------------------------------------------


def walk_through(world, args):
    """The walk, step by step."""
    port = world.server_port
    walk = Walk(world)
    expected = []  # (type, user, success, message) of every answer

    # 1. The window opens with the live picture and "Ready to login".
    walk.open_window(args.face)
    # 2. Server Settings: the server's port, Test, OK.
    walk.server_settings(port, shot="server-settings")
    # 3. Register, then log in, with the captured face.
    walk.credentials(USER, PASSWORD)
    walk.capture()
    walk.shot_window("main-window")
    message = walk.command(REGISTER, REGISTER_OK_TITLE, REGISTER_OK_TEXT, REGISTER_OK_STATUS,
                           shot="register-success")
    expected.append(("register", USER, True, message))
    message = walk.command(LOGIN, LOGIN_OK_TITLE, LOGIN_OK_TEXT, LOGIN_OK_STATUS,
                           shot="login-success")
    expected.append(("login", USER, True, message))
    # 4. A wrong password is refused with the server's message.
    walk.credentials(USER, WRONG_PASSWORD)
    message = walk.command(LOGIN, LOGIN_FAIL_TITLE, LOGIN_FAIL_TEXT, LOGIN_FAIL_STATUS,
                           shot="login-failed")
    expected.append(("login", USER, False, message))
    walk.exit_by_menu()

    # 5. Restarted with another picture of the same person: logged in;
    #    with a different person's face: refused.
    for picture, success in ((args.same_face, True), (args.other_face, False)):
        walk.open_window(picture)
        walk.server_settings(port, expect_shown_port=port, test=False)
        walk.credentials(USER, PASSWORD)
        walk.capture()
        if success:
            message = walk.command(LOGIN, LOGIN_OK_TITLE, LOGIN_OK_TEXT, LOGIN_OK_STATUS)
        else:
            message = walk.command(LOGIN, LOGIN_FAIL_TITLE, LOGIN_FAIL_TEXT, LOGIN_FAIL_STATUS,
                                   shot="login-refused-face")
        expected.append(("login", USER, success, message))
        if success:
            walk.exit_by_menu()

    # 6. The server goes away: Login reports the connection failure.
    walk.connection_lost()
    # 7. File, Exit; the logs agree and hold no password.
    walk.exit_by_menu()
    check_logs(world, expected, (PASSWORD, WRONG_PASSWORD))


def describe_screen(world):
    """What the accessibility interface shows right now, for the failure report."""
    if world.client is None or world.client.poll() is not None or Atspi is None:
        return
    try:
        for tree in Window(world).toplevels():
            log("on screen:\n" + "\n".join("%r%s" % (node, "" if node.enabled else " (disabled)")
                                            for node in tree))
    except Exception as error:
        log("the screen could not be read:", error)


def check_machine(args):
    for tool in ("Xvfb", "xdotool", "import", "dbus-daemon"):
        if shutil.which(tool) is None:
            skip("%s is not installed" % tool)
    if not os.access(args.atspi_launcher, os.X_OK):
        skip("%s is not installed" % args.atspi_launcher)
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError) as error:
        skip("python3-gi with gir1.2-atspi-2.0 is not available: %s" % error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--face", required=True, help="face picture for the fake camera")
    parser.add_argument("--same-face", required=True, help="another picture of the same person")
    parser.add_argument("--other-face", required=True, help="a different person's face picture")
    parser.add_argument("--atspi-launcher", default="/usr/libexec/at-spi-bus-launcher")
    parser.add_argument("--screenshots", help="copy the screenshots to this folder")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()

    check_machine(args)
    for path in (args.client, args.server, args.face, args.same_face, args.other_face):
        if not os.path.exists(path):
            raise SystemExit("missing: %s" % path)

    become_subreaper()
    workdir = tempfile.mkdtemp(prefix="quorvid-e2e-")
    world = World(args, workdir)
    failed = True
    try:
        world.start_display()
        world.start_server()
        walk_through(world, args)
        failed = False
        log("PASSED")
    except WalkFailure as failure:
        log("FAILED:", failure)
        describe_screen(world)
    except Exception:
        traceback.print_exc()
        log("FAILED with an error in the walk itself")
    finally:
        world.processes.stop_all()
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            for name in os.listdir(args.screenshots):
                if name.endswith(".png"):
                    os.remove(os.path.join(args.screenshots, name))
            for name in sorted(os.listdir(world.shots_dir)):
                shutil.copy(os.path.join(world.shots_dir, name), args.screenshots)
        if failed or args.keep:
            log("working folder kept:", workdir)
            for path in world.client_logs:
                with open(path, "rb") as f:
                    log("client log", path, ":\n" + f.read().decode("utf-8", "replace")[-3000:])
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
