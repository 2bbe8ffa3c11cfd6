#!/usr/bin/env python3
"""Times kelvra-cli against the standard tools on the same files, one run.

Generates its data deterministically in tmpfs: a binary file and one text
in UTF-8, in GBK and in UTF-16LE with a byte-order mark. Each text job runs
on the text read five ways (UTF-8 under 65001, UTF-8 read in its own code
page, GBK under 936, UTF-8 converted to 936, UTF-16LE converted to UTF-8).
Checks that each pair of commands produces the same result where the tools
agree on what the result is (on converted texts the peers read iconv's
output), times both with hyperfine and measures peak memory with GNU time.
Prints one table row per comparison: our median, the peer's median, the
ratio (ours / peer, below 1 is faster), the target and the peak RSS of
both. Then measures our peak RSS for every text job on 1 GiB texts (and
8 GiB with --big) written to disk, and prints it as a second table.
"""
import argparse
import json
import os
import platform
import random
import shutil
import subprocess
import sys
import time

MIB = 1 << 20

BINARY_SIZE = 512 * MIB
TEXT_SIZE = 256 * MIB
MARKER_EVERY = 64 * 1024  # one "hello" about this often
SPAN_EVERY = 1 * MIB  # one Sta...End span about this often
SPLIT_CHUNK = 16 * MIB
TEXT_CHUNK = 16 * MIB  # pieces of the text split
# od needs about 40 s for 256 MiB, so codes is timed on a head of the text.
CODES_SIZE = 16 * MIB
SPLIT_PARTS = 32
SPLIT_LINES = 200000  # about 15 pieces of the text
SEED = 20240501
BOM_UTF16LE = b"\xff\xfe"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Common Chinese characters (all in GB2312, so the GBK copy is exact) and
# ASCII words; none of them holds "hello", "Sta" or "End".
HAN = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过"
       "子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体"
       "制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内"
       "数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提")
WORDS = ("the quick brown fox jumps over lazy dog data file split merge text line value kelvra "
         "node alpha beta gamma delta omega river stone cloud paper green light")


def log(message):
    print(message, file=sys.stderr, flush=True)


def generate_binary(path):
    rng = random.Random(SEED)
    with open(path, "wb") as out:
        for _ in range(BINARY_SIZE // (16 * MIB)):
            out.write(rng.randbytes(16 * MIB))


def generate_text(path):
    """Lines mixing Chinese and ASCII, a "hello" line about every 64 KiB and
    a Sta...End span over a few lines about every MiB."""
    rng = random.Random(SEED)
    words = WORDS.split()

    def make_line():
        tokens = []
        for _ in range(rng.randint(6, 20)):
            if rng.random() < 0.5:
                tokens.append("".join(rng.choice(HAN) for _ in range(rng.randint(2, 6))))
            else:
                tokens.append(rng.choice(words))
        return " ".join(tokens) + "\n"

    lines = [make_line().encode() for _ in range(4000)]
    size = 0
    next_marker = MARKER_EVERY
    next_span = SPAN_EVERY // 2
    span_left = 0  # lines until the open span ends
    block = []
    with open(path, "wb") as out:
        while size < TEXT_SIZE:
            line = rng.choice(lines)
            if span_left == 0 and size >= next_span:
                line = b"Sta " + line
                span_left = rng.randint(1, 4)
                next_span += rng.randint(SPAN_EVERY // 2, SPAN_EVERY * 3 // 2)
            elif span_left > 0:
                span_left -= 1
                if span_left == 0:
                    line = line[:-1] + b" End\n"
            if size >= next_marker:
                cut = line.find(b" ") + 1
                line = line[:cut] + b"hello " + line[cut:]
                next_marker += MARKER_EVERY
            block.append(line)
            size += len(line)
            if len(block) >= 32768:
                out.write(b"".join(block))
                block = []
        out.write(b"".join(block))


def ensure_data(data_dir):
    """The timing data in tmpfs: a binary file, the text in UTF-8, in GBK and
    in UTF-16LE with a byte-order mark, and a head of each text for codes."""
    files = {
        "bin": os.path.join(data_dir, "bin", "data.bin"),
        "utf8": os.path.join(data_dir, "text", "text.txt"),
        "gbk": os.path.join(data_dir, "gbk", "text.txt"),
        "utf16": os.path.join(data_dir, "utf16", "text.txt"),
        "utf8-head": os.path.join(data_dir, "head", "utf8.txt"),
        "gbk-head": os.path.join(data_dir, "head", "gbk.txt"),
        "utf16-head": os.path.join(data_dir, "head", "utf16.txt"),
        "big5": os.path.join(data_dir, "big5", "text.txt"),
        "sjis": os.path.join(data_dir, "sjis", "text.txt"),
        "novel": os.path.join(data_dir, "novel", "novel.txt"),
    }
    derived = ["gbk", "utf16", "utf8-head", "gbk-head", "utf16-head", "big5", "sjis", "novel"]
    for path in files.values():
        os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(files["bin"]) or os.path.getsize(files["bin"]) != BINARY_SIZE:
        log("generating %s" % files["bin"])
        generate_binary(files["bin"])
    if not os.path.exists(files["utf8"]):
        log("generating %s" % files["utf8"])
        generate_text(files["utf8"])
        for key in derived:
            if os.path.exists(files[key]):
                os.remove(files[key])
    if not os.path.exists(files["utf8-head"]):
        with open(files["utf8"], "rb") as src:
            head = src.read(CODES_SIZE)
        with open(files["utf8-head"], "wb") as dst:
            dst.write(head[:head.rfind(b"\n") + 1])
    for source, target in (("utf8", "gbk"), ("utf8-head", "gbk-head")):
        if not os.path.exists(files[target]):
            log("converting to GBK: %s" % files[target])
            convert_utf8(files[source], files[target], "GBK")
    for source, target in (("utf8", "utf16"), ("utf8-head", "utf16-head")):
        if not os.path.exists(files[target]):
            log("converting to UTF-16LE with a mark: %s" % files[target])
            convert_utf8(files[source], files[target], "UTF-16LE", BOM_UTF16LE)
    # Big5 and Shift_JIS hold only part of the (simplified) characters:
    # iconv -c leaves the others out, and the rest is a valid text.
    for target, to in (("big5", "BIG5"), ("sjis", "CP932")):
        if not os.path.exists(files[target]):
            log("converting to %s: %s" % (to, files[target]))
            with open(files["utf8"], "rb") as src, open(files[target], "wb") as dst:
                subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", to], stdin=src, stdout=dst)
    if not os.path.exists(files["novel"]):
        log("writing a novel with chapter headings: %s" % files["novel"])
        write_novel(files["utf8"], files["novel"])
    return files


def write_novel(source, target):
    """The UTF-8 text with a chapter heading in front of every line that
    holds "hello": about one chapter every 64 KiB."""
    chapter = 0
    with open(source, "rb") as src, open(target, "wb") as dst:
        block = []
        for line in src:
            if b"hello" in line:
                chapter += 1
                block.append(("第%d章 风起云涌\n" % chapter).encode())
            block.append(line)
            if len(block) >= 32768:
                dst.write(b"".join(block))
                block = []
        dst.write(b"".join(block))


def convert_utf8(source, target, to, prefix=b""):
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.write(prefix)
        dst.flush()
        subprocess.run(["iconv", "-f", "UTF-8", "-t", to], stdin=src, stdout=dst, check=True)


def sh(command):
    subprocess.run(["sh", "-c", command], check=True)


def peak_rss_kib(command, prepare):
    """GNU time's "Maximum resident set size" (as -v prints it) of the
    command; for a pipeline, of its largest process."""
    sh(prepare)
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command],
                            stderr=subprocess.PIPE, check=True, text=True)
    return int(result.stderr.strip().splitlines()[-1])


class Job:
    def __init__(self, name, ours, peers, targets, prepare, check=None, routine=None,
                 text="-"):
        self.name = name
        self.text = text  # what is read, and how
        # (label, code page, file, arguments) of the core routine behind the
        # job, timed alone on the loaded text against the same peer run.
        self.routine = routine
        self.ours = ours
        self.peers = peers  # [(label, command)]
        self.targets = targets  # [greatest acceptable ratio per peer, or None]
        self.prepare = prepare
        self.check = check  # a shell command that fails when the outputs differ
        self.baseline = None  # the same command run by an earlier build of ours


class Text:
    """One way of reading a text: a file and the code page it is read in.

    `decode` is the command that turns the file into our working text for
    the peers, which only see bytes; None when the file's bytes are already
    the working text. The targets are for texts the peers read as they are.
    """

    def __init__(self, label, ours, path, head, decode=None):
        self.label = label
        self.ours = ours  # kelvra-cli with the options (and locale) that select it
        self.path = path
        self.head = head  # its first CODES_SIZE or so bytes, in the same form
        self.decode = decode


def texts(cli, files):
    return [
        Text("UTF-8, 65001", "%s --codepage 65001" % cli, files["utf8"], files["utf8-head"]),
        Text("UTF-8, per file", "LC_ALL=C.UTF-8 %s" % cli, files["utf8"], files["utf8-head"]),
        Text("GBK, 936", "%s --codepage 936" % cli, files["gbk"], files["gbk-head"]),
        Text("UTF-8 to 936", "%s --codepage 936" % cli, files["utf8"], files["utf8-head"],
             "iconv -f UTF-8 -t GBK"),
        Text("UTF-16LE with mark, per file", "LC_ALL=C.UTF-8 %s" % cli, files["utf16"],
             files["utf16-head"], "iconv -f UTF-16 -t UTF-8"),
    ]


def pieces(path):
    """The shell words for the pieces our split writes beside `path`, in order."""
    return "$(ls -v %s_*)" % path


def text_jobs(text, out, peer, clean):
    """The text jobs on one text, each against the peers that give the same
    bytes: on converted texts the peers read the decoder's output."""
    k, f, h = text.ours, text.path, text.head
    direct = text.decode is None

    def source(path):
        # (what the peer reads the text from, as "cmd | " and as its file word)
        return ("", path) if direct else ("%s %s | " % (text.decode, path), "-")

    def stdin(path):
        return ("", "< %s" % path) if direct else ("%s %s | " % (text.decode, path), "")

    def target(ratio):
        return ratio if direct else None

    pipe, arg = source(f)
    into, redirect = stdin(f)
    jobs = []

    if direct:
        split_peer = ("split -b", "split -b %d %s %s/x" % (TEXT_CHUNK, f, peer))
        split_target = 1.2
        split_check = "cat %s | cmp - %s" % (pieces(f), f)
    else:
        split_peer = (text.decode, "%s %s > %s/conv" % (text.decode, f, peer))
        # The conversion alone is the bar for a split that converts; the
        # issue sets it only for UTF-8 to GBK.
        split_target = 1.0 if "GBK" in text.decode else None
        split_check = "cat %s | cmp - %s/conv" % (pieces(f), peer)
    jobs.append(Job("text split --bytes 16 MiB", "%s split --bytes %d %s" % (k, TEXT_CHUNK, f),
                    [split_peer], [split_target], clean, split_check, text=text.label))

    mawk = ("mawk -v RS=hello -v d=%s 'BEGIN { ORS = \"\" } "
            "{ f = d \"/x\" NR; if (NR > 1) print RS > f; print $0 > f; close(f) }' %s"
            % (peer, arg))
    # mawk cuts where we cut, so its pieces joined are ours joined; csplit
    # cuts at the start of the line holding the marker, so only the number
    # of pieces can agree.
    marker_check = ("test $(ls %s_* | wc -l) -eq $(ls %s/x* | wc -l)"
                    " && test $(ls %s_* | wc -l) -eq $(ls %s/c* | wc -l)"
                    " && cat $(ls -v %s/x*) > %s/joined && cat %s | cmp - %s/joined"
                    % (f, peer, f, peer, peer, peer, pieces(f), peer))
    if direct:
        marker_check += " && cat %s | cmp - %s" % (pieces(f), f)
    jobs.append(Job("split --marker hello", "%s split --marker hello %s" % (k, f),
                    [("mawk RS=hello", pipe + mawk),
                     ("csplit", "%scsplit -s -z -f %s/c %s '/hello/' '{*}'" % (pipe, peer, arg))],
                    [target(1.0), None], clean, marker_check, text=text.label))

    jobs.append(Job("merge --span Sta End", "%s merge --span Sta End -o %s/spans %s" % (k, out, f),
                    [("perl", "%sperl -0777 -ne 'print $& while /Sta.*?End/gs' %s > %s/spans"
                      % (pipe, arg, peer))],
                    [target(0.5)], clean, "cmp %s/spans %s/spans" % (out, peer), text=text.label))

    jobs.append(Job("replace hello", "%s replace --search hello --with HELLO-WORLD %s > %s/r"
                    % (k, f, out),
                    [("sed s///g", "%ssed 's/hello/HELLO-WORLD/g' %s > %s/r" % (pipe, arg, peer))],
                    [target(0.33)], clean, "cmp %s/r %s/r" % (out, peer), text=text.label,
                    routine=("ReplaceAll", ["replace", "hello", "HELLO-WORLD"])))

    hpipe, harg = source(h)
    jobs.append(Job("codes (%d MiB head)" % (CODES_SIZE // MIB), "%s codes %s > %s/c" % (k, h, out),
                    [("od -An -v -tu1", "%sod -An -v -tu1 %s > %s/c" % (hpipe, harg, peer))],
                    [target(0.1)], clean,
                    # od pads and breaks lines; the numbers must be the same.
                    "tr -s ' \\n' '\\n\\n' < %s/c | grep . > %s/c1 &&"
                    " tr -s ' \\n' '\\n\\n' < %s/c | grep . > %s/c2 &&"
                    " cmp %s/c1 %s/c2" % (out, out, peer, peer, out, peer),
                    text=text.label, routine=("FormatByteValues", ["codes"])))

    for name, letters, ratio, routine in (("upper", "a-z A-Z", 0.7, "ToUpperAscii"),
                                          ("lower", "A-Z a-z", None, "ToLowerAscii")):
        jobs.append(Job(name, "%s %s %s > %s/%s" % (k, name, f, out, name),
                        [("tr %s" % letters, "%str %s %s > %s/%s"
                          % (into, letters, redirect, peer, name))],
                        [target(ratio)], clean, "cmp %s/%s %s/%s" % (out, name, peer, name),
                        text=text.label, routine=(routine, [name])))
    return jobs


def same_pieces(ours, theirs):
    """A shell check: our pieces (numbered) and the peer's (lettered) are
    as many and byte for byte the same, in order."""
    return ("set -- $(ls %s*); for f in $(ls -v %s*); do cmp \"$f\" \"$1\" || exit 1; shift; done;"
            " test $# -eq 0" % (theirs, ours))


def binary_jobs(k, files, out, peer, clean):
    b, t, g = files["bin"], files["utf8"], files["gbk"]
    bdir, bname = os.path.dirname(b), os.path.basename(b)
    return [
        Job("split --bytes 16 MiB (binary 512 MiB)",
            "%s split --bytes %d %s" % (k, SPLIT_CHUNK, b),
            [("split -b", "split -b %d %s %s/x" % (SPLIT_CHUNK, b, peer)),
             ("cp", "cp %s %s/copy" % (b, peer))],
            [1.0, 1.1], clean, "cat %s | cmp - %s" % (pieces(b), b)),
        Job("split --parts %d (binary 512 MiB)" % SPLIT_PARTS,
            "%s split --parts %d %s" % (k, SPLIT_PARTS, b),
            [("split -n", "split -n %d %s %s/x" % (SPLIT_PARTS, b, peer))],
            [1.0], clean, "cat %s | cmp - %s" % (pieces(b), b)),
        Job("merge --plain (3 files, 969 MiB)",
            "%s merge --plain -o %s/merged %s %s %s" % (k, out, b, t, g),
            [("cat", "cat %s %s %s > %s/merged" % (b, t, g, peer))],
            [1.1], clean, "cmp %s/merged %s/merged" % (out, peer)),
        Job("split --bytes 16 MiB --checksum (binary 512 MiB)",
            "%s split --bytes %d --checksum %s" % (k, SPLIT_CHUNK, b),
            [("kelvra-cli split --bytes", "%s split --bytes %d %s" % (k, SPLIT_CHUNK, b)),
             ("split -b; sha256sum", "split -b %d %s %s/x && sha256sum %s %s/x* > %s/sums"
              % (SPLIT_CHUNK, b, peer, b, peer, peer))],
            [1.3, None], clean,
            "cd %s && sha256sum -c --strict --quiet %s.sha256" % (bdir, bname)),
        Job("split --bytes 16 MiB --fast-checksum (binary 512 MiB)",
            "%s split --bytes %d --fast-checksum %s" % (k, SPLIT_CHUNK, b),
            [("kelvra-cli split --bytes", "%s split --bytes %d %s" % (k, SPLIT_CHUNK, b)),
             ("split -b; xxh128sum", "split -b %d %s %s/x && xxh128sum %s %s/x* > %s/sums"
              % (SPLIT_CHUNK, b, peer, b, peer, peer))],
            [1.3, None], clean,
            "cd %s && xxh128sum -c --strict --quiet %s.xxh128" % (bdir, bname)),
        Job("merge --plain --verify (32 pieces, 512 MiB)",
            "%s merge --plain --verify %s.sha256 -o %s/merged" % (k, b, out),
            [("sha256sum -c; cat", "cd %s && sha256sum -c --quiet %s.sha256"
              " && cat %s > %s/merged" % (bdir, bname, pieces(b), peer))],
            [None], "%s && %s split --bytes %d --checksum %s 2>/dev/null" % (clean, k, SPLIT_CHUNK, b),
            "cmp %s/merged %s && cmp %s/merged %s" % (out, b, peer, b)),
        # The line splits read the file in its own code page (UTF-8 here, by
        # validity), as they do when no code page is forced.
        Job("split --lines %d (UTF-8 text 256 MiB)" % SPLIT_LINES,
            "%s split --lines %d %s" % (k, SPLIT_LINES, t),
            [("split -l", "split -l %d %s %s/x" % (SPLIT_LINES, t, peer))],
            [1.2], clean, same_pieces(t + "_", peer + "/x")),
        Job("split --bytes 16 MiB --whole-lines (UTF-8 text 256 MiB)",
            "%s split --bytes %d --whole-lines %s" % (k, SPLIT_CHUNK, t),
            [("split -C", "split -C %d %s %s/x" % (SPLIT_CHUNK, t, peer))],
            [1.2], clean, same_pieces(t + "_", peer + "/x")),
    ]


def novel_jobs(k, files, out, peer, clean):
    """convert, split --chapters and replace --dry-run, against iconv,
    csplit with the same pattern and our own marker split and replace."""
    g, t, n = files["gbk"], files["utf8"], files["novel"]
    b5, sj = files["big5"], files["sjis"]
    jobs = []
    for name, ours, theirs in (
            ("convert GBK to UTF-8", "%s --codepage 936 convert -o %s/conv %s" % (k, out, g),
             "iconv -f GBK -t UTF-8 %s > %s/conv" % (g, peer)),
            ("convert UTF-8 to GBK", "%s --codepage 65001 convert --to 936 -o %s/conv %s"
             % (k, out, t), "iconv -f UTF-8 -t GBK %s > %s/conv" % (t, peer)),
            ("convert Big5 to UTF-8", "%s --codepage 950 convert -o %s/conv %s" % (k, out, b5),
             "iconv -f BIG5 -t UTF-8 %s > %s/conv" % (b5, peer)),
            ("convert Shift_JIS to UTF-8", "%s --codepage 932 convert -o %s/conv %s"
             % (k, out, sj), "iconv -f CP932 -t UTF-8 %s > %s/conv" % (sj, peer))):
        # The bar is iconv's time; the aim, half of it.
        jobs.append(Job(name, ours, [("iconv", theirs)], [1.0], clean,
                        "cmp %s/conv %s/conv" % (out, peer), text="novel"))
    # Our chapter jobs in a UTF-8 locale: the pattern is typed in it.
    u = "LC_ALL=C.UTF-8 " + k
    csplit = "csplit -s -z -n 6 -f %s/c %s '/^第[0-9]*章/' '{*}'" % (peer, n)
    chapters = "%s split --chapters %s > /dev/null" % (u, n)
    jobs.append(Job("split --chapters", chapters, [("csplit same pattern", csplit)],
                    [1.0], clean, same_pieces(n + "_", peer + "/c"), text="novel"))
    # A heading in front of every "hello": as many pieces either way.
    jobs.append(Job("split --chapters", chapters,
                    [("kelvra-cli split --marker hello", "%s split --marker hello %s 2>/dev/null"
                      % (k, n))], [1.5], clean, None, text="novel"))
    jobs.append(Job("split --chapters --heading '^第[0-9]+章'",
                    "%s split --chapters --heading '^第[0-9]+章' %s > /dev/null" % (u, n),
                    [("csplit same pattern", csplit)],
                    [1.0], clean, same_pieces(n + "_", peer + "/c"), text="novel"))
    jobs.append(Job("replace hello --dry-run (4096 hits)",
                    "%s --codepage 65001 replace --search hello --with HELLO-WORLD --dry-run %s"
                    " > %s/d" % (u, t, out),
                    [("kelvra-cli replace", "%s --codepage 65001 replace --search hello "
                      "--with HELLO-WORLD %s > %s/r" % (k, t, peer))],
                    [2.0], clean, "test $(grep -c '^.*: + ' %s/d) -eq $(grep -c HELLO-WORLD %s/r)"
                    % (out, peer), text="novel"))
    return jobs


def core_routine_seconds(core_bench, code_page, path, words):
    """The median time of one core routine on the already loaded text."""
    result = subprocess.run([core_bench, str(code_page), path] + words,
                            stdout=subprocess.PIPE, check=True, text=True)
    return float(result.stdout.split()[0])


def add_baseline(job, cli, baseline):
    """Times an earlier build of ours beside the peers, on the same command,
    so a change is judged against the code before it in the same run."""
    before = job.ours.replace(cli, baseline)
    try:
        sh(job.prepare)
        sh(before)
    except subprocess.CalledProcessError:
        log("-- %s (%s): the baseline cannot run this job; left out" % (job.name, job.text))
        return
    finally:
        sh(job.prepare)
    job.baseline = before
    job.peers.append(("kelvra-cli baseline", before))
    job.targets.append(None)


def hyperfine(job, runs, json_path):
    """(median, spread) per command, ours first; the spread is half the
    range of the runs over the median."""
    command = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", "1",
               "--export-json", json_path, "--prepare", job.prepare,
               "-n", "kelvra-cli", job.ours]
    for label, peer_command in job.peers:
        command += ["-n", label, peer_command]
    subprocess.run(command, check=True, stdout=sys.stderr)
    with open(json_path) as f:
        return [(r["median"], (max(r["times"]) - min(r["times"])) / 2 / r["median"])
                for r in json.load(f)["results"]]


def verdict(ratio, target):
    if target == "differ":
        return "-", "**outputs differ**"
    if target is None:
        return "-", "-"
    return "<= %.2gx" % target, "yes" if ratio <= target else "**no**"


def time_jobs(args, files, out, peer):
    clean_dirs = [os.path.dirname(files[key]) for key in ("bin", "utf8", "gbk", "utf16", "novel")]
    clean = "rm -rf %s/* %s/* %s" % (out, peer, " ".join(
        "%s/*.txt_* %s/*.bin_*" % (d, d) for d in clean_dirs))
    k = args.cli
    selected = binary_jobs(k, files, out, peer, clean)
    for text in texts(k, files):
        selected += text_jobs(text, out, peer, clean)
    selected += novel_jobs(k, files, out, peer, clean)
    if args.only:
        wanted = args.only.split(",")
        selected = [j for j in selected if any(w in j.name + " " + j.text for w in wanted)]
    if args.baseline:
        for job in selected:
            add_baseline(job, args.cli, args.baseline)

    rows = []
    for job in selected:
        log("== %s (%s)" % (job.name, job.text))
        # The comparison is only fair when the results agree; a difference
        # is reported in the table rather than ending the run. The baseline
        # writes where ours does, so its output is checked in a round of
        # its own.
        agree = True
        others = [c for _, c in job.peers if c != job.baseline]
        for ours_command in [job.ours] + ([job.baseline] if job.baseline else []):
            sh(job.prepare)
            sh(ours_command)
            for peer_command in others:
                sh(peer_command)
            if job.check:
                try:
                    sh(job.check)
                except subprocess.CalledProcessError:
                    log("!! outputs differ: %s (%s): %s" % (job.name, job.text, ours_command))
                    agree = False
        results = hyperfine(job, args.runs, os.path.join(args.dir, "hyperfine.json"))
        our_rss = peak_rss_kib(job.ours, job.prepare)
        ours = results[0]
        for (label, peer_command), theirs, target in zip(job.peers, results[1:], job.targets):
            peer_rss = peak_rss_kib(peer_command, job.prepare)
            rows.append((job.name, job.text, ours, label, theirs, target if agree else "differ",
                         our_rss, peer_rss))
            # The core routine alone, on the text loaded whole, for the
            # plain UTF-8 text: what the streaming around it costs.
            if job.routine and job.text == "UTF-8, 65001" and args.core_bench:
                routine, words = job.routine
                path = files["utf8-head"] if routine == "FormatByteValues" else files["utf8"]
                alone = core_routine_seconds(args.core_bench, 65001, path, words)
                rows.append(("%s alone, text in memory" % routine, job.text, (alone, None),
                             label, theirs, target, None, peer_rss))
        sh(job.prepare)

    table = ("| job | text | kelvra-cli | peer | peer time | ratio | target | met "
             "| kelvra-cli peak RSS | peer peak RSS |\n"
             "|---|---|---:|---|---:|---:|---|---|---:|---:|\n")
    for name, text, ours, label, theirs, target, our_rss, peer_rss in rows:
        ratio = ours[0] / theirs[0]
        goal, met = verdict(ratio, target)
        table += "| %s | %s | %s | %s | %s | %.2f | %s | %s | %s | %.1f MiB |\n" % (
            name, text, seconds(ours), label, seconds(theirs), ratio, goal, met,
            "-" if our_rss is None else "%.1f MiB" % (our_rss / 1024), peer_rss / 1024)
    return table


def seconds(timing):
    median, spread = timing
    if spread is None:
        return "%.3f s" % median
    return "%.3f s ±%d%%" % (median, round(spread * 100))


def repeat_file(source, target, size, skip=0, prefix=b""):
    """Writes `prefix` and then source's bytes from `skip` on, as often as
    it takes to reach `size` bytes. Returns the size written."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.write(prefix)
        body = os.path.getsize(source) - skip
        written = len(prefix)
        while written < size:
            src.seek(skip)
            shutil.copyfileobj(src, dst, 16 * MIB)
            written += body
    return written


def remove_tree(path):
    if os.path.exists(path):
        shutil.rmtree(path)


def rss_jobs(text, path, out):
    """Each text job once, for its peak RSS; outputs that go to standard
    output go to /dev/null (memory does not depend on where they go)."""
    k = text.ours
    return [
        ("text split --bytes 16 MiB", "%s split --bytes %d %s" % (k, TEXT_CHUNK, path)),
        ("split --marker hello", "%s split --marker hello %s" % (k, path)),
        ("merge --span Sta End", "%s merge --span Sta End -o %s/spans %s" % (k, out, path)),
        ("replace hello", "%s replace --search hello --with HELLO-WORLD %s > /dev/null"
         % (k, path)),
        ("codes", "%s codes %s > /dev/null" % (k, path)),
        ("upper", "%s upper %s > /dev/null" % (k, path)),
        ("lower", "%s lower %s > /dev/null" % (k, path)),
    ]


def measure_rss(args, files, size):
    """Peak RSS of every text job on every text, the texts made `size`
    bytes long on disk by repeating the timing texts."""
    sources = {  # key: (timing file, bytes to skip, prefix)
        "utf8": (files["utf8"], 0, b""),
        "gbk": (files["gbk"], 0, b""),
        "utf16": (files["utf16"], len(BOM_UTF16LE), BOM_UTF16LE),
    }
    results = {}  # (job, text label) -> (KiB, file size)
    for key, (source, skip, prefix) in sources.items():
        users = [t for t in texts(args.cli, files) if t.path == files[key]]
        folder = os.path.join(args.rss_dir, key)
        out = os.path.join(args.rss_dir, "out")
        remove_tree(folder)
        os.makedirs(folder)
        os.makedirs(out, exist_ok=True)
        path = os.path.join(folder, "text.txt")
        log("writing %.1f GiB text: %s" % (size / (1024 * MIB), path))
        actual = repeat_file(source, path, size, skip, prefix)
        # Pieces can be many (one per marker); remove them without a glob.
        clean = ("find %s -name 'text.txt_*' -delete; rm -f %s/*" % (folder, out))
        for text in users:
            for name, command in rss_jobs(text, path, out):
                if args.only and not any(w in name + " " + text.label
                                         for w in args.only.split(",")):
                    continue
                log("-- rss %s (%s), %.1f GiB" % (name, text.label, actual / (1024 * MIB)))
                results[(name, text.label)] = (peak_rss_kib(command, clean), actual)
                sh(clean)
        remove_tree(folder)
    return results


def rss_table(by_size, labels):
    """Rows: jobs; columns: texts; cells: the peak RSS at each size."""
    sizes = sorted(by_size)
    names = []
    for results in by_size.values():
        for name, _ in results:
            if name not in names:
                names.append(name)
    header = "| job | " + " | ".join(labels) + " |\n|---|" + "---:|" * len(labels) + "\n"
    body = ""
    for name in names:
        cells = []
        for label in labels:
            values = []
            for size in sizes:
                hit = by_size[size].get((name, label))
                values.append("-" if hit is None else "%.1f" % (hit[0] / 1024))
            cells.append(" / ".join(values))
        body += "| %s | %s |\n" % (name, " | ".join(cells))
    files = []
    for size in sizes:
        actual = sorted({(label, hit[1]) for (_, label), hit in by_size[size].items()})
        files.append("%d GiB: " % (size // (1024 * MIB)) + ", ".join(
            "%.2f GiB %s" % (length / (1024 * MIB), label) for label, length in actual))
    return ("Peak RSS in MiB, " + " / ".join("%d GiB" % (s // (1024 * MIB)) for s in sizes)
            + " text (file sizes: " + "; ".join(files) + ")\n\n" + header + body)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cli", required=True, help="the kelvra-cli to time")
    parser.add_argument("--core-bench", help="kelvra-core-bench, to time the core routines alone")
    parser.add_argument("--dir", default="/dev/shm/kelvra-bench", help="tmpfs folder for the data")
    parser.add_argument("--rss-dir", default=os.path.join(REPO, "build-bench", "rss"),
                        help="folder on disk (not tmpfs) for the large texts of the RSS pass")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated words; run the jobs whose name "
                        "or text has one")
    parser.add_argument("--big", action="store_true",
                        help="measure peak RSS on 8 GiB texts as well as 1 GiB (minutes, "
                        "about 17 GiB of disk at most)")
    parser.add_argument("--rss-only", action="store_true", help="skip the timings")
    parser.add_argument("--no-rss", action="store_true", help="skip the RSS pass")
    parser.add_argument("--markdown", help="also write the tables to this file")
    parser.add_argument("--keep", action="store_true", help="keep the generated data")
    parser.add_argument("--baseline", help="an earlier kelvra-cli, timed beside the peers "
                        "on every job it can run")
    args = parser.parse_args()

    # Every tool in the plain C locale, where the peers are fastest: their
    # byte-wise paths, no multibyte decoding. Our per-file texts set
    # LC_ALL=C.UTF-8 on our command only.
    os.environ["LC_ALL"] = "C"
    os.environ.pop("KELVRA_CODEPAGE", None)

    parent = os.path.dirname(args.dir.rstrip("/")) or "/"
    free = shutil.disk_usage(parent).free
    if free < 4 * 1024 * MIB and not os.path.exists(args.dir):
        sys.exit("need 4 GiB free in %s, have %.1f GiB" % (parent, free / 1024 / MIB))

    files = ensure_data(args.dir)
    out = os.path.join(args.dir, "out")
    peer = os.path.join(args.dir, "peer")
    os.makedirs(out, exist_ok=True)
    os.makedirs(peer, exist_ok=True)

    report = ""
    if not args.rss_only:
        report += time_jobs(args, files, out, peer)
    if not args.no_rss:
        by_size = {}
        for size in [1024 * MIB] + ([8 * 1024 * MIB] if args.big else []):
            by_size[size] = measure_rss(args, files, size)
        report += ("\n" if report else "") + rss_table(
            by_size, [t.label for t in texts(args.cli, files)])
        remove_tree(args.rss_dir)

    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    machine = "%s, %s, nproc %d, Linux %s" % (
        time.strftime("%Y-%m-%d"), cpu, os.cpu_count(), platform.release())
    if not args.rss_only:
        machine += ", timing data in %s, %d runs each (median)" % (args.dir, args.runs)
    if not args.no_rss:
        machine += ", RSS texts in %s" % args.rss_dir
    print(machine)
    print()
    print(report, end="")
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(machine + "\n\n" + report)
    if not args.keep:
        shutil.rmtree(args.dir)


if __name__ == "__main__":
    main()
