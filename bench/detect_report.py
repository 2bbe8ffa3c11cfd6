#!/usr/bin/env python3
"""Counts right answers of code page detection per page, language and size:
ours (kelvra-detect-bench's answers), ICU's ucsdet and Debian's uchardet,
on the same samples.

    python3 bench/detect_report.py CORPUS ANSWERS.tsv [--markdown FILE] [--misses]

An answer is right when it reads the sample as the text it is: the named
charset decodes it to the same characters as its own page (ISO-8859-1 is
right for a 1252 sample without bytes 0x80-0x9F, KOI8-U for Russian in
KOI8-R). Ours is also counted strictly, the very page, in the last column.
--misses prints each sample ours reads wrong with no locale: where its
text first reads differently in our page, both ways.
"""
import codecs
import collections
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from detect_corpus import PAGES  # noqa: E402

ALIASES = {"UHC": "cp949", "ISO-8859-8-I": "iso8859_8", "ISO-8859-6-I": "iso8859_6",
           "EUC-TW": None, "X-ISO-10646-UCS-4-3412": None, "WINDOWS-874": "cp874",
           "MAC-CENTRALEUROPE": "mac_latin2", "MAC-CYRILLIC": "mac_cyrillic",
           "X-EUC-TW": None, "VISCII": None, "ISO-2022-JP": "iso2022_jp"}


def codec_of(name):
    if name is None or name in ("-", "", "ASCII", "UTF-8"):
        return None if name not in ("ASCII", "UTF-8") else "utf-8"
    if name.isdigit():
        page = PAGES.get(int(name))
        return page[0] if page else None
    upper = name.upper()
    if upper in ALIASES:
        return ALIASES[upper]
    try:
        return codecs.lookup(name).name
    except LookupError:
        return None


def reads_right(data, truth, name):
    codec = codec_of(name)
    if codec is None:
        return False
    try:
        return data.decode(codec, "replace") == data.decode(truth, "replace")
    except (LookupError, UnicodeError):
        return False


def show_miss(path, data, truth, name):
    """Where `data` first reads differently in page `name` than in `truth`."""
    codec = codec_of(name)
    right = data.decode(truth, "replace")
    wrong = data.decode(codec, "replace") if codec else ""
    at = next((i for i, (a, b) in enumerate(zip(right, wrong)) if a != b), 0)
    line = right.rfind("\n", 0, at) + 1
    print(f"{path}: read as {name}\n  {right[line:at + 60]!r}\n  {wrong[line:at + 60]!r}")


def uchardet(paths):
    out = {}
    for start in range(0, len(paths), 500):
        batch = paths[start:start + 500]
        lines = subprocess.run(["uchardet", *batch], capture_output=True, text=True).stdout.splitlines()
        for path, line in zip(batch, lines):
            out[path] = line.rsplit(":", 1)[-1].strip()
    return out


def main():
    corpus, answers = sys.argv[1], sys.argv[2]
    markdown = sys.argv[sys.argv.index("--markdown") + 1] if "--markdown" in sys.argv else None
    rows = [line.rstrip("\n").split("\t") for line in open(answers, encoding="utf-8")]
    legacy = [r for r in rows if len(r) == 4]
    utf8 = [r for r in rows if len(r) == 3]
    by_uchardet = uchardet([r[0] for r in legacy]) if subprocess.run(
        ["sh", "-c", "command -v uchardet"], capture_output=True).returncode == 0 else {}
    tally = collections.defaultdict(lambda: [0, 0, 0, 0, 0, 0])
    wrong = collections.defaultdict(collections.Counter)
    for path, ours, own, icu in legacy:
        parts = path.split(os.sep)
        page, language, size = int(parts[-4]), parts[-3], int(parts[-2])
        data = open(path, "rb").read()
        truth = PAGES[page][0]
        t = tally[page, language, size]
        t[0] += 1
        t[1] += reads_right(data, truth, ours)
        t[2] += reads_right(data, truth, own)
        t[3] += reads_right(data, truth, icu)
        t[4] += reads_right(data, truth, by_uchardet.get(path))
        t[5] += int(ours) == page
        if int(ours) != page:
            wrong[page, language, size][int(ours)] += 1
        if "--misses" in sys.argv and not reads_right(data, truth, ours):
            show_miss(path, data, truth, ours)
    sizes = sorted({k[2] for k in tally})
    print("page  lang   size samples   ours  ours(own)   ICU  uchardet  ours(strict)  ours said instead")
    for key in sorted(tally):
        t = tally[key]
        pct = [100.0 * x / t[0] for x in t[1:]]
        said = " ".join(f"{p}x{n}" for p, n in wrong[key].most_common(4))
        print(f"{key[0]:5d} {key[1]:5s} {key[2]:6d} {t[0]:6d} {pct[0]:7.1f} {pct[1]:8.1f} {pct[2]:8.1f} "
              f"{pct[3]:8.1f} {pct[4]:10.1f}    {said}")
    # Per page: the languages of a page together.
    pages = collections.defaultdict(lambda: [0, 0, 0, 0, 0, 0])
    for (page, _, size), t in tally.items():
        for i, v in enumerate(t):
            pages[page, size][i] += v
    lines = ["| page | languages | " + " | ".join(f"{s // 1024} KiB" if s >= 1024 else f"{s} B" for s in sizes) + " |",
             "|---|---|" + "---|" * len(sizes)]
    for page in PAGES:
        langs = ", ".join(sorted({k[1] for k in tally if k[0] == page}))
        cells = []
        for size in sizes:
            t = pages.get((page, size))
            if not t or not t[0]:
                cells.append("–")
                continue
            f = [100.0 * x / t[0] for x in (t[1], t[3], t[4])]
            cells.append(" / ".join(f"{v:.1f}".replace("100.0", "100") for v in f))
        lines.append(f"| {page} | {langs} | " + " | ".join(cells) + " |")
    print("\nours / ICU / uchardet, every language of a page together, no locale:")
    print("\n".join(lines))
    if utf8:
        taken = sum(r[1] == "utf8" for r in utf8)
        ranked = sum(r[2] == "65001" for r in utf8)
        print(f"\nUTF-8 samples: {len(utf8)}; taken for UTF-8: {taken}; ranked UTF-8 first: {ranked}")
    if markdown:
        with open(markdown, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
