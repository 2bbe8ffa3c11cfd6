#!/usr/bin/env python3
"""Times kelvra-cli against the standard tools on the same files, one run.

Generates its data deterministically in tmpfs, checks that each pair of
commands produces the same result where the tools agree on what the result
is, times both with hyperfine and measures our peak memory with GNU time.
Prints one table row per comparison: our median, the peer's median, the
ratio (ours / peer, below 1 is faster) and the peak RSS of both.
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
SPLIT_PARTS = 32
SPLIT_LINES = 200000  # about 15 pieces of the text
SEED = 20240501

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
    os.makedirs(data_dir, exist_ok=True)
    files = {
        "bin": os.path.join(data_dir, "bin", "data.bin"),
        "utf8": os.path.join(data_dir, "text", "text.txt"),
        "gbk": os.path.join(data_dir, "gbk", "text.txt"),
    }
    for path in files.values():
        os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(files["bin"]) or os.path.getsize(files["bin"]) != BINARY_SIZE:
        log("generating %s" % files["bin"])
        generate_binary(files["bin"])
    if not os.path.exists(files["utf8"]):
        log("generating %s" % files["utf8"])
        generate_text(files["utf8"])
        if os.path.exists(files["gbk"]):
            os.remove(files["gbk"])
    if not os.path.exists(files["gbk"]):
        log("converting to GBK: %s" % files["gbk"])
        with open(files["utf8"], "rb") as src, open(files["gbk"], "wb") as dst:
            subprocess.run(["iconv", "-f", "UTF-8", "-t", "GBK"], stdin=src, stdout=dst, check=True)
    return files


def sh(command):
    subprocess.run(["sh", "-c", command], check=True)


def peak_rss_kib(command, prepare):
    sh(prepare)
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command],
                            stderr=subprocess.PIPE, check=True, text=True)
    return int(result.stderr.strip().splitlines()[-1])


class Job:
    def __init__(self, name, ours, peers, target, prepare, check=None, routine=None):
        self.name = name
        # (label, code page, file, arguments) of the core routine behind the
        # job, timed alone on the loaded text against the same peer run.
        self.routine = routine
        self.ours = ours
        self.peers = peers  # [(label, command)]
        self.target = target  # [target per peer]
        self.prepare = prepare
        self.check = check  # a shell command that fails when the outputs differ


def same_pieces(ours, theirs):
    """A shell check: our pieces (numbered) and the peer's (lettered) are
    as many and byte for byte the same, in order."""
    return ("set -- $(ls %s*); for f in $(ls -v %s*); do cmp \"$f\" \"$1\" || exit 1; shift; done;"
            " test $# -eq 0" % (theirs, ours))


def jobs(cli, files, out, peer):
    k = cli
    b, t, g = files["bin"], files["utf8"], files["gbk"]
    bdir, tdir = os.path.dirname(b), os.path.dirname(t)
    clean = "rm -rf %s/* %s/* %s/data.bin_* %s/text.txt_*" % (out, peer, bdir, tdir)
    return [
        Job("split --bytes 16 MiB (binary 512 MiB)",
            "%s split --bytes %d %s" % (k, SPLIT_CHUNK, b),
            [("split -b", "split -b %d %s %s/x" % (SPLIT_CHUNK, b, peer)),
             ("cp", "cp %s %s/copy" % (b, peer))],
            ["faster", "<= 1.1x"], clean,
            "cat $(ls -v %s/data.bin_*) | cmp - %s" % (bdir, b)),
        Job("split --bytes 16 MiB --checksum (binary 512 MiB)",
            "%s split --bytes %d --checksum %s" % (k, SPLIT_CHUNK, b),
            [("kelvra-cli split --bytes", "%s split --bytes %d %s" % (k, SPLIT_CHUNK, b)),
             ("split -b; sha256sum", "split -b %d %s %s/x && sha256sum %s %s/x* > %s/sums"
              % (SPLIT_CHUNK, b, peer, b, peer, peer))],
            ["<= 1.3x", "-"], clean,
            "cd %s && sha256sum -c --strict --quiet data.bin.sha256" % bdir),
        Job("split --bytes 16 MiB --fast-checksum (binary 512 MiB)",
            "%s split --bytes %d --fast-checksum %s" % (k, SPLIT_CHUNK, b),
            [("kelvra-cli split --bytes", "%s split --bytes %d %s" % (k, SPLIT_CHUNK, b)),
             ("split -b; xxh128sum", "split -b %d %s %s/x && xxh128sum %s %s/x* > %s/sums"
              % (SPLIT_CHUNK, b, peer, b, peer, peer))],
            ["<= 1.3x", "-"], clean,
            "cd %s && xxh128sum -c --strict --quiet data.bin.xxh128" % bdir),
        Job("merge --plain --verify (32 pieces, 512 MiB)",
            "%s merge --plain --verify %s.sha256 -o %s/merged" % (k, b, out),
            [("sha256sum -c; cat", "cd %s && sha256sum -c --quiet data.bin.sha256"
              " && cat $(ls -v data.bin_*.bin) > %s/merged" % (bdir, peer))],
            ["-"], "%s && %s split --bytes %d --checksum %s 2>/dev/null" % (clean, k, SPLIT_CHUNK, b),
            "cmp %s/merged %s && cmp %s/merged %s" % (out, b, peer, b)),
        # The line splits read the file in its own code page (UTF-8 here, by
        # validity), as they do when no code page is forced.
        Job("split --lines %d (UTF-8 text 256 MiB)" % SPLIT_LINES,
            "%s split --lines %d %s" % (k, SPLIT_LINES, t),
            [("split -l", "split -l %d %s %s/x" % (SPLIT_LINES, t, peer))],
            ["<= 1.2x"], clean, same_pieces(tdir + "/text.txt_", peer + "/x")),
        Job("split --bytes 16 MiB --whole-lines (UTF-8 text 256 MiB)",
            "%s split --bytes %d --whole-lines %s" % (k, SPLIT_CHUNK, t),
            [("split -C", "split -C %d %s %s/x" % (SPLIT_CHUNK, t, peer))],
            ["<= 1.2x"], clean, same_pieces(tdir + "/text.txt_", peer + "/x")),
        Job("split --parts %d (binary 512 MiB)" % SPLIT_PARTS,
            "%s split --parts %d %s" % (k, SPLIT_PARTS, b),
            [("split -n", "split -n %d %s %s/x" % (SPLIT_PARTS, b, peer))],
            ["faster"], clean,
            "cat $(ls -v %s/data.bin_*) | cmp - %s" % (bdir, b)),
        Job("split --marker hello (UTF-8 text 256 MiB)",
            "%s --codepage 65001 split --marker hello %s" % (k, t),
            [("csplit", "csplit -s -z -f %s/x %s '/hello/' '{*}'" % (peer, t))],
            ["-"], clean,
            "test $(ls %s/text.txt_* | wc -l) -eq $(ls %s/x* | wc -l)"
            " && cat $(ls -v %s/text.txt_*) | cmp - %s" % (tdir, peer, tdir, t)),
        Job("merge --plain (3 files, 1 GiB)",
            "%s merge --plain -o %s/merged %s %s %s" % (k, out, b, t, g),
            [("cat", "cat %s %s %s > %s/merged" % (b, t, g, peer))],
            ["<= 1.1x"], clean,
            "cmp %s/merged %s/merged" % (out, peer)),
        Job("merge --span Sta End (UTF-8 text 256 MiB)",
            "%s --codepage 65001 merge --span Sta End -o %s/spans %s" % (k, out, t),
            [("perl", "perl -0777 -ne 'print $& while /Sta.*?End/gs' %s > %s/spans" % (t, peer))],
            ["faster"], clean,
            "cmp %s/spans %s/spans" % (out, peer)),
        Job("replace (UTF-8 text 256 MiB, 65001)",
            "%s --codepage 65001 replace --search hello --with HELLO-WORLD %s > %s/r" % (k, t, out),
            [("sed", "sed 's/hello/HELLO-WORLD/g' %s > %s/r" % (t, peer))],
            [">= 3x faster"], clean,
            "cmp %s/r %s/r" % (out, peer),
            ("ReplaceAll", 65001, t, ["replace", "hello", "HELLO-WORLD"])),
        Job("replace (GBK text, 936)",
            "%s --codepage 936 replace --search hello --with HELLO-WORLD %s > %s/r" % (k, g, out),
            [("sed", "sed 's/hello/HELLO-WORLD/g' %s > %s/r" % (g, peer))],
            [">= 3x faster"], clean,
            "cmp %s/r %s/r" % (out, peer),
            ("ReplaceAll", 936, g, ["replace", "hello", "HELLO-WORLD"])),
        Job("codes (UTF-8 text 256 MiB)",
            "%s --codepage 65001 codes %s > %s/c" % (k, t, out),
            [("od -An -v -tu1", "od -An -v -tu1 %s > %s/c" % (t, peer))],
            ["faster"], clean,
            # od pads and breaks lines; the numbers must be the same.
            "head -c 4000000 %s/c | tr -s ' \\n' '\\n\\n' | grep . | head -n 900000 > %s/c1 &&"
            " head -c 4000000 %s/c | tr -s ' \\n' '\\n\\n' | grep . | head -n 900000 > %s/c2 &&"
            " cmp %s/c1 %s/c2" % (out, out, peer, peer, out, peer),
            ("FormatByteValues", 65001, t, ["codes"])),
        Job("upper (UTF-8 text 256 MiB)",
            "%s --codepage 65001 upper %s > %s/u" % (k, t, out),
            [("tr a-z A-Z", "tr a-z A-Z < %s > %s/u" % (t, peer))],
            ["faster"], clean,
            "cmp %s/u %s/u" % (out, peer),
            ("ToUpperAscii", 65001, t, ["upper"])),
    ]


def core_routine_seconds(core_bench, code_page, path, words):
    """The median time of one core routine on the already loaded text."""
    result = subprocess.run([core_bench, str(code_page), path] + words,
                            stdout=subprocess.PIPE, check=True, text=True)
    return float(result.stdout.split()[0])


def hyperfine(job, runs, json_path):
    command = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", "1",
               "--export-json", json_path, "--prepare", job.prepare,
               "-n", "kelvra-cli", job.ours]
    for label, peer_command in job.peers:
        command += ["-n", label, peer_command]
    subprocess.run(command, check=True, stdout=sys.stderr)
    with open(json_path) as f:
        return [r["median"] for r in json.load(f)["results"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cli", required=True, help="the kelvra-cli to time")
    parser.add_argument("--core-bench", help="kelvra-core-bench, to time the core routines alone")
    parser.add_argument("--dir", default="/dev/shm/kelvra-bench", help="tmpfs folder for the data")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated words; run the jobs whose name has one")
    parser.add_argument("--markdown", help="also write the table to this file")
    parser.add_argument("--keep", action="store_true", help="keep the generated data")
    args = parser.parse_args()

    # Every tool in the plain C locale, where the peers are fastest: their
    # byte-wise paths, no multibyte decoding.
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

    rows = []
    selected = jobs(args.cli, files, out, peer)
    if args.only:
        wanted = args.only.split(",")
        selected = [j for j in selected if any(w in j.name for w in wanted)]
    for job in selected:
        log("== " + job.name)
        sh(job.prepare)
        sh(job.ours)
        for _, peer_command in job.peers:
            sh(peer_command)
        if job.check:
            sh(job.check)  # the comparison is only fair when the results agree
        medians = hyperfine(job, args.runs, os.path.join(args.dir, "hyperfine.json"))
        our_rss = peak_rss_kib(job.ours, job.prepare)
        for (label, peer_command), median, target in zip(job.peers, medians[1:], job.target):
            peer_rss = peak_rss_kib(peer_command, job.prepare)
            rows.append((job.name, medians[0], label, median, medians[0] / median,
                         our_rss, peer_rss, target))
            if job.routine and args.core_bench:
                routine, code_page, path, words = job.routine
                alone = core_routine_seconds(args.core_bench, code_page, path, words)
                rows.append(("%s alone, text in memory" % routine, alone, label, median,
                             alone / median, None, peer_rss, target))
        sh(job.prepare)

    header = ("| job | kelvra-cli | peer | peer time | ratio | kelvra-cli peak RSS "
              "| peer peak RSS | target |\n|---|---:|---|---:|---:|---:|---:|---|\n")
    table = header + "".join(
        "| %s | %.3f s | %s | %.3f s | %.2f | %s | %.1f MiB | %s |\n"
        % (name, ours, label, theirs, ratio,
           "-" if our_rss is None else "%.1f MiB" % (our_rss / 1024), peer_rss / 1024, target)
        for name, ours, label, theirs, ratio, our_rss, peer_rss, target in rows)
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    machine = "%s, %s, nproc %d, Linux %s, data in %s, %d runs each (median)" % (
        time.strftime("%Y-%m-%d"), cpu, os.cpu_count(), platform.release(), args.dir, args.runs)
    print(machine)
    print()
    print(table, end="")
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(machine + "\n\n" + table)
    if not args.keep:
        shutil.rmtree(args.dir)


if __name__ == "__main__":
    main()
