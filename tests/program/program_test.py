#!/usr/bin/python3
"""The built program as a user runs it: KXEncrypt2 started against the demo services on a
private X server, driven from outside through its accessibility interface (AT-SPI): sign in with
the demo account, open the demo course, add a clip made by ffmpeg, encrypt it (KX6, then KX8)
and upload it, and see the file in the course's list; the same in the sliced course's chapter,
whose page lists it also after its refresh. The KX8 and the sliced upload go through the proxy
the demo account offers, chosen in the upload window. Then the course gets a cover picture in its course dialog, and a second one that
replaces the first; the course page shows each once saved, and the reopened dialog the first.
At the end the demo services tell what reached them, and what went
through the proxy. Each step leaves a screenshot in the screenshot folder, checked for the
window it is about and for that window's layout as the accessibility interface gives it (no
widget past its parent, no column past its table). At the start the version offer is declined
and the update notice opened from the title bar and read.

Runs inside a private D-Bus session on a private X server (DISPLAY set), as run_program_test.sh
starts it:

    program_test.py --program build/bin/KXEncrypt2 --demo build/bin/kx_demo_services \\
                    --shots build/screenshots/program
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# Loaded once the program is up (see Run.start_program).
pyatspi = None

# Generous: a slow machine under load is no failure; a step that never comes is.
WAIT = 120.0
POLL = 0.2
TITLE_BLUE = (0x39, 0x9B, 0xFF)
# The upload proxy the demo account offers, and the upload window's entry for none.
DEMO_PROXY = "演示代理"
NO_PROXY = "无"
# The demo course's uuid at the course service, and the colours of the two cover pictures
# (plain, so that a screenshot tells them apart after the program scaled and re-encoded them).
DEMO_COURSE_UUID = "demo-course"
COVER_COLOURS = {"first": (0xC0, 0x20, 0x90), "second": (0x20, 0xA0, 0x40)}
# The demo's sliced course's chapter (its uuid at the course service), where the sliced clip goes.
SLICED_CHAPTER = "切片章节"
SLICED_CHAPTER_UUID = "demo-sliced-ch"
# A cover record at the course service.
COVER_KIND = 3
# What the demo's version service says of the newer release it offers.
DEMO_UPDATE_TEXT = "修复若干问题"
# The update notice (the title bar's "kx8" button): its title and what its words must tell.
UPDATE_NOTICE_TITLE = "更新升级"
UPDATE_NOTICE_WORDS = ("切片加密", "播放器")


class Failure(Exception):
    pass


def log(text):
    print("[program-test] " + text, flush=True)


def wait_for(what, condition, timeout=WAIT):
    """Polls condition until it returns something true; a failure naming what after timeout."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception as e:  # objects vanish while windows change
            last_error = e
        time.sleep(POLL)
    raise Failure("timed out waiting for " + what + (" (" + repr(last_error) + ")" if last_error else ""))


# ---------------------------------------------------------------------------------------------
# The accessibility tree

def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


def walk(node, depth=0, limit=40):
    yield node
    if depth >= limit:
        return
    for child in children(node):
        yield from walk(child, depth + 1, limit)


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def enabled(node):
    try:
        return node.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def dump(node, depth=0, out=None):
    out = [] if out is None else out
    try:
        line = "  " * depth + role(node) + " " + repr(name(node))
        if showing(node):
            line += " showing"
        out.append(line)
    except Exception:
        return out
    for child in children(node):
        dump(child, depth + 1, out)
    return out


class Program:
    """The running program as the accessibility bus shows it."""

    def __init__(self, process):
        self.process = process

    def app(self):
        if self.process.poll() is not None:
            raise Failure("the program ended with code %s" % self.process.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        app = self.app()
        return [w for w in children(app) if showing(w)] if app else []

    def find(self, predicate, within=None):
        roots = [within] if within is not None else self.windows()
        for root in roots:
            for node in walk(root):
                if predicate(node):
                    return node
        return None

    def find_all(self, predicate, within=None):
        roots = [within] if within is not None else self.windows()
        return [node for root in roots for node in walk(root) if predicate(node)]

    def window(self, title_part):
        """A showing top-level window whose name holds title_part."""
        for w in self.windows():
            if title_part in name(w):
                return w
        return None

    def wait_window(self, title_part, timeout=WAIT):
        return wait_for("the window " + repr(title_part), lambda: self.window(title_part), timeout)

    def widget(self, roles, text, within=None, exact=True):
        roles = (roles,) if isinstance(roles, str) else roles

        def matches(node):
            if role(node) not in roles or not showing(node):
                return False
            n = name(node)
            return n == text if exact else text in n

        return self.find(matches, within)

    def wait_widget(self, roles, text, within=None, exact=True, timeout=WAIT, usable=True):
        def ready():
            w = self.widget(roles, text, within() if callable(within) else within, exact)
            return w if w is not None and (not usable or enabled(w)) else None

        return wait_for("%s %r" % (roles, text), ready, timeout)

    def tree_dump(self):
        app = self.app()
        return "\n".join(dump(app)) if app else "(no application on the bus)"


def press(node):
    """Presses a button through its accessible action (a click without the pointer). The caller
    then waits for what the press brings."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "toggle"):
            try:
                action.doAction(i)
            except Exception as e:
                # A busy program may answer after the bus gave up waiting; the press still
                # happens, and the next wait sees its effect (or fails naming it).
                log("no answer to pressing %r in time: %s" % (name(node), e))
            return
    click(node)


def click(node, double=False):
    """A real pointer click in the middle of the widget."""
    x, y, w, h = extents(node)
    if w <= 0 or h <= 0:
        raise Failure("no place on screen for %s %r" % (role(node), name(node)))
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)], check=True)
    subprocess.run(["xdotool", "click", "--repeat", "2" if double else "1", "1"], check=True)


def type_into(node, text):
    try:
        node.queryEditableText().setTextContents(text)
    except NotImplementedError:
        # A password field offers no text to set: typed on the keyboard, as a user does.
        click(node)
        wait_for("the field's focus", lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 10)
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
    if role(node) == "password text":
        # A password field does not always offer its text to read back; a password lost on the
        # way shows as a failed sign-in.
        return
    wait_for("the text typed", lambda: node.queryText().getText(0, -1) == text, 10)


# ---------------------------------------------------------------------------------------------
# Layout: what the accessibility interface tells of a window's geometry. It gives every widget's
# rectangle on the screen and a table's column headers, but no extents of the words of a label
# or a button (Qt offers text extents only for editable text), so words cut inside their own
# rectangle are the forms' tests' to find; here a widget that reaches past its parent and a
# column that leaves its table are found on the real screen, under the real window system.

# Roles whose children move inside them (scrolled rows, a list's entries, a text's lines, a
# popup's items): a child partly out of view is the view at work, not a fault. Their column
# headers are checked against the table itself.
SCROLLING_ROLES = {"table", "tree table", "tree", "list", "list box", "scroll pane", "viewport", "text",
                   "password text", "combo box", "menu", "menu bar", "page tab list", "document frame"}
COLUMN_HEADER_ROLES = {"column header", "table column header"}
LAYOUT_SLACK = 1


def layout_faults(window):
    """One line per widget of the window that reaches past its parent, and per column header that
    leaves its table."""
    faults = []

    def box(node):
        try:
            return extents(node)
        except Exception:
            return None

    def inside(inner, outer):
        x, y, w, h = inner
        ox, oy, ow, oh = outer
        return (x >= ox - LAYOUT_SLACK and y >= oy - LAYOUT_SLACK and x + w <= ox + ow + LAYOUT_SLACK
                and y + h <= oy + oh + LAYOUT_SLACK)

    def label(node):
        return "%s %r" % (role(node), name(node))

    def visit(node, path):
        outer = box(node)
        if outer is None or outer[2] <= 0 or outer[3] <= 0:
            return
        scrolls = role(node) in SCROLLING_ROLES
        for child in children(node):
            if not showing(child):
                continue
            inner = box(child)
            if inner is None or inner[2] <= 0 or inner[3] <= 0:
                continue
            where = path + " / " + label(child)
            if role(child) in COLUMN_HEADER_ROLES:
                x, _, w, _ = inner
                if x < outer[0] - LAYOUT_SLACK or x + w > outer[0] + outer[2] + LAYOUT_SLACK:
                    faults.append("%s: column spans x %d..%d, its table %d..%d" % (
                        where, x, x + w, outer[0], outer[0] + outer[2]))
                continue
            if scrolls:
                continue
            if not inside(inner, outer):
                faults.append("%s: at %s, outside its parent at %s" % (where, inner, outer))
            visit(child, where)

    visit(window, label(window))
    return faults


def check_layout(step, window):
    faults = layout_faults(window)
    if faults:
        raise Failure("%s: the window %r is drawn cut:\n  %s" % (step, name(window), "\n  ".join(faults)))


# ---------------------------------------------------------------------------------------------
# Screenshots: the whole screen, checked over the window the step is about

class Shots:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.endswith(".png"):
                os.remove(os.path.join(folder, old))
        self.count = 0
        self.size = self._screen_size()
        # Each step's picture, for a later step that must look different.
        self.pictures = {}

    @staticmethod
    def _screen_size():
        out = subprocess.run(["xdpyinfo"], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if "dimensions:" in line:
                w, h = line.split()[1].split("x")
                return int(w), int(h)
        raise Failure("no screen size from xdpyinfo")

    def grab(self, path):
        w, h = self.size
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", "%dx%d" % (w, h),
                        "-i", os.environ["DISPLAY"], "-frames:v", "1", path], check=True)

    def look(self):
        """The screen as it is now, not kept."""
        w, h = self.size
        path = os.path.join(self.folder, "look.png")
        self.grab(path)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True).stdout
        os.remove(path)
        return Picture(raw, w, h) if len(raw) == w * h * 3 else None

    def take(self, step, window, checks=(), title_bar=True):
        """Saves the screen as <n>_<step>.png and checks the window's part of it: drawn (many
        colours), the title bar's blue on it, and each (what, node, test) of checks; then that
        the window is laid out whole (check_layout)."""
        self.count += 1
        path = os.path.join(self.folder, "%02d_%s.png" % (self.count, step))
        w, h = self.size
        self.grab(path)
        if not os.path.getsize(path):
            raise Failure("screenshot %s is empty" % path)
        # Read back from the file itself, so that what is checked is what was saved.
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True).stdout
        if len(raw) != w * h * 3:
            raise Failure("screenshot %s reads back as %d bytes" % (path, len(raw)))
        picture = Picture(raw, w, h)
        area = wait_for("the place of the window %r" % name(window), lambda: extents(window), 30)
        colours = picture.colours(area)
        if colours < 16:
            raise Failure("%s: the window %r is blank in %s (%d colours)" % (step, name(window), path, colours))
        blue = picture.share(area, TITLE_BLUE)
        if title_bar and blue < 0.005:
            raise Failure("%s: no title-bar blue in the window %r in %s" % (step, name(window), path))
        for what, node, test in checks:
            if not test(picture, wait_for("the place of " + what, lambda: extents(node), 30)):
                raise Failure("%s: %s not as expected in %s" % (step, what, path))
        check_layout(step, window)
        self.pictures[step] = picture
        log("screenshot %s" % path)
        return picture


class Picture:
    def __init__(self, raw, width, height):
        self.raw, self.width, self.height = raw, width, height

    def pixels(self, area):
        x0, y0, w, h = area
        x1, y1 = min(self.width, x0 + w), min(self.height, y0 + h)
        x0, y0 = max(0, x0), max(0, y0)
        for y in range(y0, y1):
            row = self.raw[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for i in range(0, len(row), 3):
                yield row[i], row[i + 1], row[i + 2]

    def colours(self, area):
        return len(set(self.pixels(area)))

    def share(self, area, colour):
        total = hits = 0
        for p in self.pixels(area):
            total += 1
            hits += p == colour
        return hits / total if total else 0.0

    def near(self, area, colour, tolerance=24):
        """Share of pixels within tolerance of colour in every channel."""
        total = hits = 0
        for p in self.pixels(area):
            total += 1
            hits += all(abs(a - b) <= tolerance for a, b in zip(p, colour))
        return hits / total if total else 0.0

    def ink(self, area):
        """Share of pixels that differ from the area's most common colour."""
        counts = {}
        for p in self.pixels(area):
            counts[p] = counts.get(p, 0) + 1
        total = sum(counts.values())
        return 1.0 - max(counts.values()) / total if total else 0.0


def changed(picture, before, area):
    """Share of the area's pixels that differ between two pictures of the screen."""
    total = differ = 0
    for a, b in zip(picture.pixels(area), before.pixels(area)):
        total += 1
        differ += a != b
    return differ / total if total else 0.0


def drawn(minimum=0.01):
    return lambda picture, area: picture.ink(area) >= minimum


def shows(colour, minimum=0.5):
    """The area is mostly the colour (a plain picture shown there, scaled to fit)."""
    return lambda picture, area: picture.near(area, colour) >= minimum


# ---------------------------------------------------------------------------------------------
# The run

class Run:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="kx-program-test-")
        self.demo = None
        self.program = None
        self.ui = None
        self.marker = os.path.join(os.path.dirname(args.program), "norvel.test")
        self.made_marker = False
        self.shots = Shots(args.shots)
        self.account = None
        self.password = None

    # -- processes

    def start_demo(self):
        config = os.path.join(self.work, "config")
        os.makedirs(config, mode=0o700)
        self.demo_out = os.path.join(self.work, "demo")
        self.demo_log = open(os.path.join(self.work, "demo.log"), "w+")
        self.demo = subprocess.Popen([self.args.demo, "--out", self.demo_out, "--config-home", config],
                                     stdout=self.demo_log, stderr=subprocess.STDOUT)

        def ready():
            if self.demo.poll() is not None:
                raise Failure("the demo services ended: " + self.read_demo_log())
            return "ready" in self.read_demo_log().split("\n")

        wait_for("the demo services", ready, 60)
        for line in self.read_demo_log().splitlines():
            if line.startswith("demo account:"):
                parts = line.split()
                self.account, self.password = parts[2], parts[4]
        if not self.account:
            raise Failure("the demo services printed no account")
        self.config = config

    def read_demo_log(self):
        self.demo_log.flush()
        with open(self.demo_log.name) as f:
            return f.read()

    def start_program(self):
        if not os.path.exists(self.marker):
            with open(self.marker, "w") as f:
                f.write("demo\n")
            self.made_marker = True
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "KX_CA_FILE": open(os.path.join(self.demo_out, "ca_file")).read().strip(),
            "QT_QPA_PLATFORM": "xcb",
            "QT_FONT_DPI": "96",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "LC_ALL": "C.UTF-8",
        })
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(proxy, None)
        self.program_log = open(os.path.join(self.work, "program.log"), "w+")
        self.program = subprocess.Popen([self.args.program], env=env, stdout=self.program_log,
                                        stderr=subprocess.STDOUT, cwd=home)
        self.ui = Program(self.program)
        # The program starts the accessibility bus itself (on demand, over this D-Bus session).
        # A reader that starts it first sees no program: the program's tie to that bus breaks.
        # So the bindings are loaded once the program's window is up.
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.program.pid)],
                       capture_output=True, timeout=WAIT, check=True)
        global pyatspi
        import pyatspi as bindings
        pyatspi = bindings
        # Calls into a program busy encoding may take longer than the bindings' default wait.
        bindings.setTimeout(20000, 60000)

    def stop(self):
        if self.program and self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(20)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        arrivals = None
        if self.demo and self.demo.poll() is None:
            self.demo.send_signal(signal.SIGTERM)
            try:
                self.demo.wait(30)
            except subprocess.TimeoutExpired:
                self.demo.kill()
                self.demo.wait()
            path = os.path.join(self.demo_out, "arrivals.json")
            if os.path.exists(path):
                with open(path) as f:
                    arrivals = json.load(f)
        if self.made_marker:
            os.remove(self.marker)
            self.made_marker = False
        return arrivals

    def clean(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def clip(self, stem):
        path = os.path.join(self.work, stem + ".mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)
        return path

    # -- steps

    def main_window(self):
        return self.ui.wait_window("KXEncrypt2")

    def dismiss_update_notice(self):
        """The demo's version service offers a newer release at start-up: the user declines, then
        opens the update notice."""
        try:
            offer = wait_for("the version offer", lambda: self.ui.window("更新"), 30)
        except Failure:
            offer = None
        if offer is not None:
            self.look_at_version_offer(offer)
            press(self.ui.wait_widget("push button", "取消", offer))
            wait_for("the version offer to close", lambda: self.ui.window("更新") is None)
        self.open_update_notice()

    def look_at_version_offer(self, offer):
        """The offer of the newer release: its text and the choice to update or not."""
        self.ui.wait_widget("push button", "更新", offer)
        self.ui.wait_widget("push button", "取消", offer)
        text = " ".join(name(n) for n in self.ui.find_all(lambda n: role(n) == "label" and showing(n), offer))
        if DEMO_UPDATE_TEXT not in text:
            raise Failure("the version offer shows %r, not the release's text %r" % (text, DEMO_UPDATE_TEXT))
        self.shots.take("version_offer", offer, [("the offer's text", offer, drawn(0.01))], title_bar=False)

    def open_update_notice(self):
        """The update notice, opened with the title bar's "kx8" button as a user does: drawn over
        the main window with its words (the new slicing and the player it needs); then closed."""
        main = self.main_window()
        before = self.shots.look()
        press(self.ui.wait_widget("push button", "kx8", main))
        notice = self.ui.wait_window(UPDATE_NOTICE_TITLE)

        def on_screen():
            look = self.shots.look()
            return look is not None and (before is None or changed(look, before, extents(notice)) > 0.2)

        wait_for("the update notice on the screen", on_screen, 30)
        words = wait_for("the update notice's words", lambda: [
            n for n in self.ui.find_all(lambda n: role(n) == "label" and showing(n) and name(n).strip(), notice)])
        text = " ".join(name(n) for n in words)
        for part in UPDATE_NOTICE_WORDS:
            if part not in text:
                raise Failure("the update notice shows %r, without %r" % (text, part))
        checks = [("the words %r" % name(n), n, drawn(0.01)) for n in words]
        if before is not None:
            checks.append(("the notice over the main window", notice,
                           lambda picture, area: changed(picture, before, area) > 0.2))
        self.shots.take("update_notice", notice, checks, title_bar=False)
        close = wait_for("the update notice's close button", lambda: self.ui.find(
            lambda n: role(n) == "push button" and showing(n) and name(n).strip() in ("x", "×"), notice))
        press(close)
        wait_for("the update notice to close", lambda: self.ui.window(UPDATE_NOTICE_TITLE) is None)

    def sign_in(self):
        main = self.main_window()
        self.shots.take("started", main)
        self.dismiss_update_notice()
        # The title bar's account button opens the sign-in dialog.
        button = wait_for("the sign-in button", lambda: self.ui.find(
            lambda n: role(n) == "push button" and showing(n) and name(n).startswith("登录"), main))
        press(button)
        dialog = self.ui.wait_window("登录")
        fields = wait_for("the account fields", lambda: [n for n in self.ui.find_all(
            lambda n: role(n) in ("text", "password text") and showing(n), dialog)] if len(self.ui.find_all(
                lambda n: role(n) in ("text", "password text") and showing(n), dialog)) >= 2 else None)
        type_into(fields[0], self.account)
        type_into(fields[1], self.password)
        self.shots.take("sign_in_dialog", dialog)
        press(self.ui.wait_widget("push button", "登录", dialog))
        wait_for("the sign-in dialog to close", lambda: self.ui.window("登录") is None)
        # Signed in: the title bar carries the account, the catalogue its courses.
        self.ui.wait_widget("push button", self.account, main)
        self.course_row("示例课程")
        self.shots.take("signed_in", main)

    def course_row(self, course):
        """The catalogue's row of a course, its category opened with a click when the row is
        not in view."""
        main = self.main_window()

        def cell(text):
            return self.ui.widget(("table cell", "tree item"), text, main)

        for attempt in range(3):
            category = wait_for("the catalogue row '示例分类'", lambda: cell("示例分类"))
            if cell(course) is None:
                click(category)
            try:
                return wait_for("the catalogue row " + repr(course), lambda: cell(course), 20)
            except Failure:
                if attempt == 2:
                    raise
        return None

    def open_course(self, course):
        main = self.main_window()
        click(self.course_row(course))
        # The course page: its file list with the add button.
        add = self.ui.wait_widget("push button", "添加视频", main)
        return add

    def file_listed(self, stem):
        main = self.main_window()
        return self.ui.widget(("table cell",), stem, main, exact=False)

    def choose_proxy(self, window, proxy):
        """Chooses the proxy in the upload window's proxy box as a user does: opens the box
        with the pointer and clicks the entry (the keyboard's arrow keys as a second way)."""
        box = self.ui.wait_widget("combo box", NO_PROXY, window)
        for attempt in range(3):
            click(box)
            try:
                entry = wait_for("the proxy entry " + repr(proxy), lambda: self.ui.find(
                    lambda n: role(n) in ("list item", "menu item", "table cell") and showing(n)
                    and name(n) == proxy), 10)
                click(entry)
                wait_for("the proxy chosen", lambda: name(box) == proxy, 10)
                return
            except Failure:
                if name(box) == proxy:
                    return
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                box.queryComponent().grabFocus()
                subprocess.run(["xdotool", "key", "Down"], check=True)
                try:
                    wait_for("the proxy chosen", lambda: name(box) == proxy, 10)
                    return
                except Failure:
                    if attempt == 2:
                        raise

    def open_chapter(self, chapter):
        """Opens a chapter's page from the course's chapter tree (left of the file list, which
        names the chapter too) and waits for the list's heading to name it."""
        main = self.main_window()
        cells = wait_for("the chapter " + repr(chapter), lambda: [
            n for n in self.ui.find_all(lambda n: role(n) == "table cell" and showing(n) and name(n) == chapter, main)
        ] or None)
        click(min(cells, key=lambda n: extents(n)[0]))
        # The list's heading names the course and the chapter: "<course>/<chapter>".
        wait_for("the chapter's page", lambda: self.ui.find(
            lambda n: role(n) == "label" and showing(n) and name(n).endswith("/" + chapter), main))

    def refresh_page(self):
        """The page's refresh button: the round icon left of "添加视频"."""
        main = self.main_window()
        add = self.ui.wait_widget("push button", "添加视频", main)
        ax, ay, _, _ = extents(add)
        icons = [n for n in self.ui.find_all(lambda n: role(n) == "push button" and showing(n) and name(n) == "", main)
                 if extents(n)[0] < ax and abs(extents(n)[1] - ay) < 10]
        if not icons:
            raise Failure("no refresh button beside 添加视频")
        click(max(icons, key=lambda n: extents(n)[0]))

    def upload(self, course, way, clip, proxy=None, chapter=None):
        """Adds the clip to the course (to its chapter of that name when one is given) and
        uploads it encrypted the given way ("kx6", "kx8" or None for a sliced course), through
        the proxy of that name when one is given; returns once the page lists it, also after
        the page's refresh."""
        main = self.main_window()
        add = self.open_course(course)
        if chapter is not None:
            self.open_chapter(chapter)
            # The chapter's page is a page of its own, with its own add button.
            add = self.ui.wait_widget("push button", "添加视频", main)
        self.shots.take("course_%s" % ("sliced" if way is None else way), main)
        press(add)
        if way is not None:
            choice = self.ui.wait_widget("push button", way + "加密")
            self.shots.take("encrypt_choice_" + way, self.window_of(choice))
            press(choice)
        window = self.ui.wait_window("添加视频")
        press(self.ui.wait_widget("push button", "添加视频", window))
        self.pick_file(clip)
        stem = os.path.splitext(os.path.basename(clip))[0]
        wait_for("the clip in the upload window", lambda: self.ui.widget(("table cell",), stem, window, exact=False))
        tag = "sliced" if way is None else way
        if proxy is not None:
            self.choose_proxy(window, proxy)
        self.shots.take("upload_window_" + tag, window)
        press(self.ui.wait_widget("push button", "开始加密上传", window))
        reminder = self.ui.wait_widget("push button", "立即上传", timeout=30)
        press(reminder)
        wait_for("the reminder to close", lambda: self.ui.widget("push button", "立即上传") is None, 30)
        # The run ends in a message box; the window's button comes back.
        box = wait_for("the end of the upload", lambda: self.message_box(), 300)
        text = " ".join(name(n) for n in self.ui.find_all(lambda n: role(n) == "label" and showing(n), box))
        self.shots.take("upload_done_" + tag, window)
        log("upload ended: " + text)
        ok = self.ui.find(lambda n: role(n) == "push button" and showing(n), box)
        press(ok)
        if "失败" in text or "错误" in text:
            raise Failure("the upload failed: " + text)
        # The run is over when the window's button is back (a sliced run reports its success
        # before its end).
        self.ui.wait_widget("push button", "加密上传", window)
        # The course page reloads and lists the file.
        close = wait_for("the upload window's close button", lambda: self.ui.find(
            lambda n: role(n) == "push button" and showing(n) and name(n).strip() in ("x", "×"), window))
        # A pointer click: the accessible press of a button that closes its own window gets
        # no answer back. Closing twice does no harm, so a click that went nowhere is repeated.
        for attempt in range(3):
            click(close)
            try:
                wait_for("the upload window to close", lambda: self.ui.window("添加视频") is None, 30)
                break
            except Failure:
                if attempt == 2:
                    raise
        listed = wait_for("the file in the course's list", lambda: self.file_listed(stem))
        self.shots.take("listed_" + tag, main, [("the file's row", listed, drawn(0.01))])
        if chapter is not None:
            # The refresh rebuilds the rows: the file's cell is a new one once the reply is in.
            before = listed
            self.refresh_page()
            listed = wait_for("the file in the chapter's list after its refresh", lambda: next(
                (c for c in [self.file_listed(stem)] if c is not None and c != before), None))
            self.shots.take("listed_%s_refreshed" % tag, main, [("the file's row", listed, drawn(0.01))])

    def cover_picture(self, tag):
        """A plain picture of the tag's colour, as a user's cover file."""
        path = os.path.join(self.work, "cover_%s.png" % tag)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=0x%02X%02X%02X:s=320x180" % COVER_COLOURS[tag], "-frames:v", "1", path], check=True)
        return path

    def change_cover(self, course, tag, saved=None):
        """Opens the course dialog from the course's page, chooses the tag's picture as the
        cover (a click on the dialog's cover picture), sees the dialog show it and saves the
        course; returns once the dialog closed. With saved (the tag of the cover saved before),
        the reopened dialog must show that cover first."""
        picture = self.cover_picture(tag)
        colour = COVER_COLOURS[tag]
        main = self.main_window()
        self.open_course(course)
        press(self.ui.wait_widget("push button", "修改", main))
        dialog = self.ui.wait_window("修改课程")
        if saved is not None:
            self.saved_cover_in_dialog(dialog, saved)
        # The course is saved with a brief only; the demo course has none yet.
        brief = wait_for("the course's brief", lambda: self.ui.find(
            lambda n: role(n) == "text" and showing(n) and n.getState().contains(pyatspi.STATE_MULTI_LINE), dialog))
        if not brief.queryText().getText(0, -1).strip():
            type_into(brief, "演示课程的简介")
        image = self.cover_image_in(dialog)
        click(image)
        self.pick_file(picture, "选择封面")
        self.wait_for_colour("the chosen cover in the course dialog", image, colour, 30)
        self.shots.take("cover_chosen_" + tag, dialog, [("the chosen cover", image, shows(colour))])
        press(self.ui.wait_widget("push button", "修改课程", dialog))
        wait_for("the course dialog to close or a message",
                 lambda: self.ui.window("修改课程") is None or self.message_box(), 120)
        box = self.message_box()
        if box is not None:
            text = " ".join(name(n) for n in self.ui.find_all(lambda n: role(n) == "label" and showing(n), box))
            self.shots.take("cover_failed_" + tag, box, title_bar=False)
            raise Failure("the course was not saved with its cover: " + text)
        log("course saved with the %s cover" % tag)

    def wait_for_colour(self, what, node, colour, timeout=60):
        """Waits until the node's part of the screen mostly shows the colour."""
        def seen():
            look = self.shots.look()
            return look is not None and shows(colour)(look, extents(node))

        wait_for(what, seen, timeout)

    def cover_image_in(self, dialog):
        """The course dialog's cover picture. It sits beside its caption and is only a picture:
        found as the caption's next sibling."""
        caption = self.ui.wait_widget("label", "课程封面：", dialog, usable=False)
        return wait_for("the cover picture in the course dialog",
                        lambda: caption.parent.getChildAtIndex(caption.getIndexInParent() + 1))

    def saved_cover_in_dialog(self, dialog, tag):
        """The reopened course dialog shows the cover saved before (downloaded from the
        address the service hands out)."""
        image = self.cover_image_in(dialog)
        self.wait_for_colour("the saved %s cover in the reopened course dialog" % tag, image, COVER_COLOURS[tag])
        self.shots.take("cover_reopened_" + tag, dialog, [("the saved cover", image, shows(COVER_COLOURS[tag]))])

    def saved_cover_on_page(self, course, tag):
        """The course page shows the cover just saved. The picture sits in the page's header
        beside the course's title and its 修改 button: the first child of their row."""
        main = self.main_window()
        self.open_course(course)
        edit = self.ui.wait_widget("push button", "修改", main)
        image = wait_for("the course page's cover picture", lambda: edit.parent.getChildAtIndex(0))
        x, y, w, h = wait_for("the place of the course page's cover", lambda: extents(image), 30)
        if not (w > h > 0 and abs(w / h - 164 / 92) < 0.2):
            raise Failure("the course page's first header child is %dx%d, not the cover picture" % (w, h))
        self.wait_for_colour("the saved %s cover on the course page" % tag, image, COVER_COLOURS[tag])
        self.shots.take("course_cover_" + tag, main, [("the saved cover", image, shows(COVER_COLOURS[tag]))])
        log("the course page shows the %s cover" % tag)

    def window_of(self, node):
        for w in self.ui.windows():
            for n in walk(w):
                if n == node:
                    return w
        raise Failure("no window holds %r" % name(node))

    def message_box(self):
        """A showing message box (QMessageBox, an alert to the accessibility bus)."""
        for w in self.ui.windows():
            if role(w) == "alert":
                return w
        return None

    def pick_file(self, path, title="选择加密上传文件"):
        dialog = wait_for("the file dialog", lambda: next(
            (w for w in self.ui.windows() if title in name(w)), None))
        field = wait_for("the file name field", lambda: next(
            (n for n in self.ui.find_all(lambda n: role(n) == "text" and showing(n), dialog)
             if "name" in name(n).lower() or name(n) == ""), None))
        type_into(field, path)
        # Qt's own file dialog: no title bar of the program's.
        self.shots.take("file_dialog", dialog, title_bar=False)
        field.queryComponent().grabFocus()
        subprocess.run(["xdotool", "key", "Return"], check=True)
        wait_for("the file dialog to close", lambda: not any(title in name(w) for w in self.ui.windows()))


def check_arrivals(arrivals, stems):
    if arrivals is None:
        raise Failure("the demo services wrote no arrivals")
    problems = []
    for server in ("flow", "block", "segment"):
        problems += ["%s: %s" % (server, p) for p in arrivals[server]["problems"]]
    if problems:
        raise Failure("checks failed at the stand-ins: " + "; ".join(problems))
    flow = [r for r in arrivals["flow"]["requests"] if r["code"] == 0 and r["size"] > 0]
    if len(flow) < 2:
        raise Failure("the flow server took %d files, not the KX6 and KX8 ones" % len(flow))
    segments = [r for r in arrivals["segment"]["requests"] if r["code"] == 0 and r["size"] > 0]
    if not segments:
        raise Failure("no segment reached the segment service")
    for stem in stems:
        if not any(stem in f["name"] for f in arrivals["files"]):
            raise Failure("no file record of %s at the course service" % stem)
    if not any("clip_sliced" in f["name"] and f["node"] == SLICED_CHAPTER_UUID for f in arrivals["files"]):
        raise Failure("the sliced clip was not filed under its chapter: %s" % arrivals["files"])
    log("arrivals: %d flow uploads, %d segment bodies, files %s" % (
        len(flow), len(segments), [f["name"] for f in arrivals["files"]]))
    check_proxy(arrivals)


def check_covers(arrivals):
    """Both covers reached the flow server (as "<account id>-<uuid>.png") and were registered
    with the course; the second replaced the first, whose record was deleted: the course has
    one cover record, the second one's."""
    sent = [r for r in arrivals["flow"]["requests"] if r["code"] == 0 and r["size"] > 0 and r["file"].endswith(".png")]
    if len(sent) != 2:
        raise Failure("%d cover pictures at the flow server, not two: %s" % (len(sent), [r["file"] for r in sent]))
    first, second = (os.path.splitext(r["file"])[0].split("-", 1)[1] for r in sent)
    covers = [f for f in arrivals["files"] if f.get("kind") == COVER_KIND and f["node"] == DEMO_COURSE_UUID]
    if len(covers) != 1:
        raise Failure("the course has %d cover records, not one: %s" % (len(covers), covers))
    if covers[0]["uuid"] != second or covers[0]["md5"] != sent[1]["md5"]:
        raise Failure("the course's cover record is not the second picture's: %s" % covers[0])
    if any(f["uuid"] == first for f in arrivals["files"]):
        raise Failure("the first cover's record was kept after the second replaced it")
    # Both covers were registered (the KX6 and the KX8 upload register one file each) and the
    # first one's record is the run's only delete.
    service = arrivals["service"]
    if service.get("/account/addFile", 0) != 4:
        raise Failure("%d file registrations, not two uploads and two covers" % service.get("/account/addFile", 0))
    if service.get("/account/deleteFile", 0) != 1:
        raise Failure("%d file records deleted, not the first cover's" % service.get("/account/deleteFile", 0))
    log("covers: %s sent and replaced by %s" % (first, second))


def check_proxy(arrivals):
    """The KX8 and the sliced upload went through the chosen proxy: their file and segments
    (every byte of them at least), and their registration at the course service; the KX6
    upload, with no proxy chosen, did not."""
    proxy = arrivals.get("proxy")
    if not proxy:
        raise Failure("the demo services tell nothing of the proxy")
    flow = [r for r in arrivals["flow"]["requests"] if r["code"] == 0 and r["size"] > 0]
    kx8 = [r for r in flow if ".kx8" in r["file"]]
    if not kx8:
        raise Failure("no KX8 file at the flow server: %s" % [r["file"] for r in flow])
    through = proxy["flow"]["tunnels"] + len(proxy["flow"]["forwarded"])
    if through == 0 or proxy["flow"]["bytes"] < sum(r["size"] for r in kx8):
        raise Failure("the KX8 file did not go through the proxy: %d connections, %d bytes for %d bytes of file"
                      % (through, proxy["flow"]["bytes"], sum(r["size"] for r in kx8)))
    # The KX6 upload, with no proxy chosen, went straight: the proxy carried less than both files.
    if proxy["flow"]["bytes"] >= sum(r["size"] for r in flow):
        raise Failure("the KX6 file went through the proxy too, though none was chosen for it")
    segments = [r for r in arrivals["segment"]["requests"] if r["code"] == 0 and r["size"] > 0]
    if proxy["segment"]["bytes"] < sum(r["size"] for r in segments) or not (
            proxy["segment"]["tunnels"] or proxy["segment"]["forwarded"]):
        raise Failure("the segments did not go through the proxy: %d bytes for %d bytes of segments"
                      % (proxy["segment"]["bytes"], sum(r["size"] for r in segments)))
    if not (proxy["service"]["tunnels"] or proxy["service"]["forwarded"]):
        raise Failure("no request of the course service went through the proxy")
    if proxy["refused"]:
        raise Failure("the proxy refused %d requests" % proxy["refused"])
    log("through the proxy: flow %d connections / %d bytes, segment %d / %d, service %d tunnels" % (
        through, proxy["flow"]["bytes"], proxy["segment"]["tunnels"] + len(proxy["segment"]["forwarded"]),
        proxy["segment"]["bytes"], proxy["service"]["tunnels"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for attr in ("program", "demo", "shots"):
        setattr(args, attr, os.path.abspath(getattr(args, attr)))

    run = Run(args)
    arrivals = None
    ok = False
    try:
        run.start_demo()
        run.start_program()
        run.sign_in()
        kx6 = run.clip("clip_kx6")
        kx8 = run.clip("clip_kx8")
        sliced = run.clip("clip_sliced")
        run.upload("示例课程", "kx6", kx6)
        run.upload("示例课程", "kx8", kx8, DEMO_PROXY)
        run.upload("示例切片课程", None, sliced, DEMO_PROXY, chapter=SLICED_CHAPTER)
        run.change_cover("示例课程", "first")
        run.saved_cover_on_page("示例课程", "first")
        run.change_cover("示例课程", "second", saved="first")
        run.saved_cover_on_page("示例课程", "second")
        arrivals = run.stop()
        check_arrivals(arrivals, ["clip_kx6", "clip_kx8", "clip_sliced"])
        check_covers(arrivals)
        ok = True
    except Exception as e:
        log("FAILED: %s" % e)
        traceback.print_exc()
        try:
            if run.ui:
                log("accessibility tree:\n" + run.ui.tree_dump())
        except Exception:
            pass
        try:
            run.shots.grab(os.path.join(args.shots, "failure.png"))
        except Exception:
            pass
    finally:
        run.stop()
        for what, f in (("program", getattr(run, "program_log", None)), ("demo", getattr(run, "demo_log", None))):
            if f is not None and not ok:
                f.flush()
                with open(f.name, errors="replace") as g:
                    lines = g.read().splitlines()
                log("last lines of the %s's output:\n" % what + "\n".join(lines[-60:]))
        if not args.keep:
            run.clean()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
