#!/usr/bin/env python3
"""Measures how the window answers a user with large texts, as a user meets it.

Runs the real window under Xvfb with openbox, drops real files on it over
X's drag-and-drop protocol (kelvra-drag-source, carried by xdotool), types
and clicks with xdotool and polls screenshots (xwd) of the window for its
answer. Prints, per page and size:

  drop->tab   time from the drop until a click on another tab is answered
              (the click is sent right after the drop)
  drop->text  time from the drop until the text shows in the source area
  drop->result  time until the result memo shows its text
  key         time from a keystroke in the large text until it shows
  key->result time from that keystroke until the result memo has changed
  burst->tab  time from a click on another tab, sent right after a burst of
              10 keystrokes in the large text, until the tab bar answers
              (how long the window stays frozen by typing)
  drop memory the window's resident memory once the dropped text's result
              shows, and its peak so far (VmRSS, VmHWM)
  memory      the window's resident memory after the result, and its peak
              over the whole run (VmRSS, VmHWM), against the text's size
  replace     time from the replace button until the question box shows

and checks what select all + copy gives against the expected text.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
SCREEN = (1024, 768)

# Places in the window's client area (the designer's layout).
TAB = {"cut": (20, 12), "merge": (60, 12), "replace": (118, 12), "codes": (195, 12),
       "case": (258, 12)}
SOURCE_MEMO = (100, 95)      # Memo2 / Memo3
RESULT_MEMO = (320, 95)      # Memo1 / Memo4
REPLACE_AREA = (265, 95)     # m_repRich
SEARCH_EDIT = (46, 74)       # m_repEdit1
NEW_EDIT = (46, 112)         # m_repEdit2
REPLACE_BUTTON = (46, 140)   # m_repBut
# Regions (left, top, right, bottom) of the client area that show an answer.
TAB_BAR = (0, 0, 443, 20)
SOURCE_REGION = (8, 42, 200, 150)
RESULT_REGION = (226, 42, 415, 115)
REPLACE_REGION = (97, 50, 415, 150)

HAN = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过"
       "子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体")


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def novel(path, size, seed, encoding="utf-8"):
    """A novel of about `size` bytes: CJK paragraphs, CR LF breaks."""
    rng = random.Random(seed)
    parts, total = [], 0
    while total < size:
        line = ("\u3000\u3000" + "".join(rng.choice(HAN) for _ in range(rng.randint(20, 160))) +
                " Kelvra river.\r\n").encode(encoding)
        parts.append(line)
        total += len(line)
    data = b"".join(parts)
    with open(path, "wb") as f:
        f.write(data)
    return data


# The code pages the novel can be written in.
ENCODINGS = {65001: "utf-8", 936: "gbk"}


def byte_values(data):
    return "".join("%d " % b for b in data)


class Screen:
    """Xvfb + openbox, screenshots with xwd, input with xdotool."""

    def __init__(self, display=None):
        self.procs = []
        # A display number of our own: other X servers on this machine may
        # hide their lock files from us, so -displayfd alone can pick a
        # number in use. A number given is tried alone, a few times: the
        # server of a run just ended may still hold it.
        numbers = [display] * 10 if display is not None else \
            random.Random(os.getpid()).sample(range(200, 900), 20)
        for attempt, number in enumerate(numbers):
            if display is not None and attempt:
                time.sleep(0.5)
            r, w = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(w), "-screen", "0",
                                     "%dx%dx24" % SCREEN, "-nolisten", "tcp"], pass_fds=(w,),
                                    stderr=subprocess.DEVNULL)
            os.close(w)
            ready = os.read(r, 16).decode().strip()
            os.close(r)
            env = dict(os.environ, DISPLAY=":%d" % number)
            if ready and xvfb.poll() is None and subprocess.run(
                    ["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                break
            xvfb.kill()
            xvfb.wait()
        else:
            raise RuntimeError("no X display could be started")
        self.procs.append(xvfb)
        self.env = env
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.spawn(["openbox", "--sm-disable"])
        time.sleep(0.7)

    def spawn(self, args, env=None):
        proc = subprocess.Popen(args, env=dict(self.env, **(env or {})),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def x(self, *args):
        return subprocess.run(args, env=self.env, check=True, capture_output=True,
                              text=False).stdout

    def xdotool(self, *args):
        return self.x("xdotool", *map(str, args)).decode()

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()

    def find(self, name, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            if out:
                return out[0]
            time.sleep(0.05)
        raise RuntimeError("no window named %r" % name)

    def geometry(self, window):
        """Client area: absolute left, top, width, height. (xdotool's own
        answer adds the offset inside the window manager's frame twice.)"""
        values = {}
        for line in self.x("xwininfo", "-id", window).decode().splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def region(self, window, box):
        """The pixels of `box` (client coordinates) of `window`, as bytes."""
        data = self.x("xwd", "-silent", "-id", window)
        header = struct.unpack(">25I", data[:100])
        header_size, ncolors = header[0], header[19]
        bytes_per_line, bits = header[12], header[11]
        step = bits // 8
        start = header_size + ncolors * 12
        left, top, right, bottom = box
        rows = [data[start + y * bytes_per_line + left * step: start + y * bytes_per_line +
                     right * step] for y in range(top, bottom)]
        return b"".join(rows)

    def wait_change(self, window, box, before, timeout, since=None):
        """Seconds from `since` (default: now) until `box` differs from
        `before`, timed at the start of the screenshot that shows it; None
        on timeout."""
        start = time.time() if since is None else since
        while time.time() - start < timeout:
            shot = time.time()
            if self.region(window, box) != before:
                return shot - start
        return None

    def click(self, window, point):
        x, y, _, _ = self.geometry(window)
        self.xdotool("mousemove", x + point[0], y + point[1], "click", "1")

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                              capture_output=True, timeout=60).stdout


def drop(screen, window, path, point):
    """Drags `path` from the drag source to `point` of the window; returns
    the time of the release."""
    for proc in [p for p in screen.procs if p.args[0] == DRAG_SOURCE]:
        proc.terminate()
        proc.wait()
        screen.procs.remove(proc)
    screen.spawn([DRAG_SOURCE, path])
    time.sleep(0.3)
    handle = screen.find("kelvra-drag-source")
    screen.xdotool("windowmove", handle, 0, 0)  # away from the window
    time.sleep(0.2)
    sx, sy, sw, sh = screen.geometry(handle)
    x, y, _, _ = screen.geometry(window)
    screen.xdotool("mousemove", sx + sw // 2, sy + sh // 2)
    time.sleep(0.1)
    screen.xdotool("mousedown", "1")
    time.sleep(0.15)
    tx, ty = x + point[0], y + point[1]
    for i in range(1, 6):
        screen.xdotool("mousemove", sx + (tx - sx) * i // 5, sy + (ty - sy) * i // 5)
        time.sleep(0.05)
    screen.xdotool("mouseup", "1")
    released = time.time()
    # The source stays: the window asks it for the data after the release.
    return released


APP = None


def resident():
    fields = {}
    with open("/proc/%d/status" % APP.pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024


def memory(text_bytes, before):
    rss, hwm = resident()
    return ("%.0f MB now (%.1fx the text; %.0f MB over the %.0f MB before the drop, %.1fx), "
            "peak %.0f MB (%.1fx)" % (rss / 1e6, rss / text_bytes, (rss - before) / 1e6,
                                      before / 1e6, (rss - before) / text_bytes, hwm / 1e6,
                                      hwm / text_bytes))


def converter_page(screen, window, page, path, data, expected, timeout, report):
    """Drop on a converter page; tab answer; text; result; keystroke; copy."""
    screen.click(window, TAB[page])
    time.sleep(0.5)
    tabs = screen.region(window, TAB_BAR)
    source = screen.region(window, SOURCE_REGION)
    result = screen.region(window, RESULT_REGION)
    before = resident()[0]
    released = drop(screen, window, path, SOURCE_MEMO)
    other = "case" if page == "codes" else "codes"
    screen.click(window, TAB[other])
    report("drop->tab", screen.wait_change(window, TAB_BAR, tabs, timeout, released))
    screen.click(window, TAB[page])
    # The text and the result, counted from the drop (no earlier than the
    # page is back).
    report("drop->text", screen.wait_change(window, SOURCE_REGION, source, timeout, released))
    report("drop->result", screen.wait_change(window, RESULT_REGION, result, timeout, released))
    time.sleep(0.5)
    report("drop memory", memory(len(data), before))
    # A keystroke at the start of the large text.
    x, y, _, _ = screen.geometry(window)
    screen.xdotool("mousemove", x + 10, y + 45, "click", "1")
    time.sleep(0.3)
    source = screen.region(window, SOURCE_REGION)
    result = screen.region(window, RESULT_REGION)
    screen.xdotool("key", "x")
    report("key", screen.wait_change(window, SOURCE_REGION, source, timeout))
    report("key->result", screen.wait_change(window, RESULT_REGION, result, timeout))
    time.sleep(1.0)
    # A burst of keys, then another tab: the tab answers when the window
    # takes input again.
    tabs = screen.region(window, TAB_BAR)
    # Five letters and five backspaces: ten rebuilds, the text as before.
    screen.xdotool("key", "--delay", "20", *(["a", "b", "c", "d", "e"] + ["BackSpace"] * 5))
    other = "case" if page == "codes" else "codes"
    screen.click(window, TAB[other])
    report("burst->tab", screen.wait_change(window, TAB_BAR, tabs, timeout))
    screen.click(window, TAB[page])
    time.sleep(1.0)
    report("memory", memory(len(data), before))
    # Select all and copy in the result memo.
    screen.click(window, RESULT_MEMO)
    screen.xdotool("key", "ctrl+a", "ctrl+c")
    # The clipboard is owned once the copy is made; a large one takes a
    # moment (correctness is checked here, not speed).
    copied, end = b"", time.time() + 30
    while not copied and time.time() < end:
        time.sleep(0.5)
        copied = screen.clipboard()
    want = expected(b"x" + data)
    report("copy", "complete and right" if copied == want else
           "WRONG (%d bytes, want %d)" % (len(copied), len(want)))


def replace_page(screen, window, path, data, encoding, timeout, report):
    screen.click(window, TAB["replace"])
    time.sleep(0.5)
    tabs = screen.region(window, TAB_BAR)
    area = screen.region(window, REPLACE_REGION)
    released = drop(screen, window, path, REPLACE_AREA)
    screen.click(window, TAB["codes"])
    report("drop->tab", screen.wait_change(window, TAB_BAR, tabs, timeout, released))
    screen.click(window, TAB["replace"])
    report("drop->text", screen.wait_change(window, REPLACE_REGION, area, timeout, released))
    time.sleep(0.5)
    x, y, _, _ = screen.geometry(window)
    screen.xdotool("mousemove", x + 100, y + 53, "click", "1")
    time.sleep(0.3)
    area = screen.region(window, REPLACE_REGION)
    screen.xdotool("key", "x")
    report("key", screen.wait_change(window, REPLACE_REGION, area, timeout))
    time.sleep(0.5)
    screen.click(window, SEARCH_EDIT)
    screen.xdotool("type", "Kelvra")
    screen.click(window, NEW_EDIT)
    screen.xdotool("type", "K")
    time.sleep(0.3)
    pressed = time.time()
    screen.click(window, REPLACE_BUTTON)
    box = screen.find("字符替换", timeout)
    report("replace", time.time() - pressed)
    screen.xdotool("windowactivate", "--sync", box)
    screen.xdotool("key", "Escape")  # No: keep the text, no save
    time.sleep(0.5)
    screen.click(window, REPLACE_AREA)
    screen.xdotool("key", "ctrl+a", "ctrl+c")
    time.sleep(0.5)
    copied = screen.clipboard()
    # The clipboard holds the text in UTF-8, whatever the file's code page.
    want = (b"x" + data).decode(encoding).replace("Kelvra", "K").encode()
    report("copy", "complete and right" if copied == want else
           "WRONG (%d bytes, want %d)" % (len(copied), len(want)))


def placement(screen, window):
    """The frame's place against the centred place of the rule."""
    x, y, w, h = screen.geometry(window)
    extents = screen.x("xprop", "-id", window, "_NET_FRAME_EXTENTS").decode()
    left, right, top, bottom = [int(v) for v in extents.split("=")[1].split(",")]
    frame = (x - left, y - top, w + left + right, h + top + bottom)
    want = (int((SCREEN[0] - frame[2]) / 2), int((SCREEN[1] - frame[3]) / 2) - 150)
    return frame, want


def main():
    global DRAG_SOURCE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kelvra", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--codes-mib", type=float, default=5)
    parser.add_argument("--case-mib", type=float, default=20)
    parser.add_argument("--replace-mib", type=float, default=20)
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("--pages", default="codes,case,replace")
    parser.add_argument("--codepage", type=int, default=65001, choices=sorted(ENCODINGS),
                        help="the novel's code page, and the window's (KELVRA_CODEPAGE)")
    parser.add_argument("--display", type=int, help="X display number to start Xvfb on "
                        "(default: a free one picked at random)")
    args = parser.parse_args()
    DRAG_SOURCE = args.drag_source
    work = tempfile.mkdtemp(prefix="kelvra-window-", dir="/dev/shm")
    screen = Screen(args.display)
    try:
        global APP
        encoding = ENCODINGS[args.codepage]
        app = screen.spawn([args.kelvra], env={"KELVRA_STRIP_HOST": "",
                                               "KELVRA_CODEPAGE": str(args.codepage)})
        APP = app
        window = screen.find("Zorvan合并器 V4.0")
        end = time.time() + 10
        while screen.geometry(window)[1] < 0 and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.5)
        shots = []
        for _ in range(5):
            begin = time.time()
            screen.region(window, TAB_BAR)
            shots.append(time.time() - begin)
        print("one screenshot takes %.0f ms: answers faster than that read as 0.000 s" %
              (sorted(shots)[2] * 1000))
        frame, want = placement(screen, window)
        print("placement: frame at %d,%d (%dx%d), centred rule gives %d,%d" %
              (frame[0], frame[1], frame[2], frame[3], want[0], want[1]))
        sizes = {"codes": args.codes_mib, "case": args.case_mib, "replace": args.replace_mib}
        for page in args.pages.split(","):
            size = sizes[page]
            path = os.path.join(work, "%s.txt" % page)
            data = novel(path, int(size * MIB), 20260101, encoding)
            label = "%s page, %.0f MiB" % (page, size)
            if args.codepage != 65001:
                label += ", %d" % args.codepage

            def report(what, value, label=label):
                if isinstance(value, float):
                    value = "%.3f s" % value
                elif value is None:
                    value = "no answer within %.0f s" % args.timeout
                print("%-22s %-13s %s" % (label, what, value), flush=True)

            if page == "codes":
                converter_page(screen, window, page, path, data,
                               lambda d: byte_values(d).encode(), args.timeout, report)
            elif page == "case":
                # The clipboard holds the text itself, in UTF-8; only ASCII
                # letters change, never a byte of a double-byte character.
                converter_page(screen, window, page, path, data,
                               lambda d: "".join(c.upper() if c < "\x80" else c
                                                 for c in d.decode(encoding)).encode(),
                               args.timeout, report)
            else:
                replace_page(screen, window, path, data, encoding, args.timeout, report)
            if app.poll() is not None:
                raise RuntimeError("the window ended")
    finally:
        screen.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
