#!/usr/bin/env python3
"""Builds the code page detection corpus from texts shipped in Debian packages.

    python3 bench/detect_corpus.py DEBS_DIR OUT_DIR

DEBS_DIR holds the unpacked packages (bench/detect.sh fetches them with
apt-get download and unpacks them with dpkg-deb -x). The texts are the
translated manual pages and the translated messages (.mo catalogues) of those
packages, all UTF-8. Each is encoded in its language's legacy code page and
cut into samples as a file's first bytes would be: starting at a line, ending
at exactly the sample size, often inside a character.

OUT_DIR/<code page>/<size>/<n>.txt are the samples; OUT_DIR/65001/<size>/
holds UTF-8 samples of every language, for the check that valid UTF-8 is
never taken for a legacy code page.
"""
import gzip
import os
import random
import re
import struct
import sys

SIZES = [256, 1024, 4096, 65536]
SAMPLES_PER_SIZE = 200

# code page -> (Python codec, man page folders, .mo language folders)
SOURCES = {
    936: ("gbk", ["zh_CN"], ["zh_CN"]),
    950: ("cp950", ["zh_TW"], ["zh_TW"]),
    932: ("cp932", ["ja"], ["ja"]),
    949: ("cp949", [], ["ko"]),
    1252: ("cp1252", ["de", "fr", "es", "it", "pt", "nl", "sv", "da"],
           ["de", "fr", "es", "it", "pt", "nl", "sv", "da", "ca", "fi"]),
    1251: ("cp1251", ["ru"], ["ru", "uk", "bg"]),
    1250: ("cp1250", ["pl", "hu"], ["pl", "cs", "hu", "sk", "ro"]),
    1253: ("cp1253", [], ["el"]),
    1254: ("cp1254", [], ["tr"]),
    1255: ("cp1255", [], ["he"]),
    1256: ("cp1256", [], ["ar", "fa"]),
    1257: ("cp1257", [], ["lt", "lv", "et"]),
    1258: ("cp1258", [], ["vi"]),
    874: ("cp874", [], ["th"]),
}

ROFF_ESCAPE = re.compile(r"\\f[BIRP1-4]|\\f\(..|\\\(..|\\\[[^\]]*\]|\\[-&e|^ ]|\\s[-+]?\d")


def roff_text(data):
    """The running text of a manual page, without requests and font escapes."""
    lines = []
    for line in data.splitlines():
        if line.startswith(('.\\"', "'\\\"", '\\"')):
            continue
        if line.startswith((".", "'")):
            parts = line.split(None, 1)
            if len(parts) < 2:
                continue
            line = parts[1].replace('"', "")
        line = ROFF_ESCAPE.sub(lambda m: "-" if m.group(0) == "\\-" else "", line)
        if line.strip():
            lines.append(line)
    return "\n".join(lines)


def mo_text(path):
    """The translations held by a .mo catalogue, one message per line."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0x950412DE else ">"
    count, _, translated = struct.unpack(order + "III", data[8:20])
    out = []
    for i in range(count):
        length, offset = struct.unpack(order + "II", data[translated + 8 * i:translated + 8 * i + 8])
        text = data[offset:offset + length]
        if i == 0 and text.startswith(b"Project-Id") or b"Content-Type" in text[:200]:
            continue
        try:
            out.append(text.decode("utf-8").replace("\0", "\n"))
        except UnicodeDecodeError:
            pass
    return "\n".join(out)


def documents(root, man_langs, mo_langs):
    """Texts of one language group, as (name, text), in a stable order."""
    docs = []
    for lang in man_langs:
        base = os.path.join(root, "usr/share/man", lang)
        for folder, _, files in sorted(os.walk(base)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                raw = gzip.open(path).read() if name.endswith(".gz") else open(path, "rb").read()
                try:
                    docs.append((path, roff_text(raw.decode("utf-8"))))
                except UnicodeDecodeError:
                    pass
    for lang in mo_langs:
        base = os.path.join(root, "usr/share/locale", lang, "LC_MESSAGES")
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            path = os.path.join(base, name)
            if name.endswith(".mo") and not os.path.islink(path):
                docs.append((path, mo_text(path)))
    return [(n, t) for n, t in docs if t.strip()]


def samples(docs, encode, size, count, rng):
    """`count` samples of `size` bytes, each from a line start of one text.

    Short texts are joined one after another into a longer file, as a
    collection of pages would be, so big samples exist too.
    """
    stream = []
    for _, text in docs:
        stream.append(encode(text) + b"\n")
    whole = b"".join(stream)
    if len(whole) < size:
        return []
    line_starts = [0] + [m.end() for m in re.finditer(b"\n", whole[:len(whole) - size])]
    rng.shuffle(line_starts)
    out = []
    for start in line_starts:
        piece = whole[start:start + size]
        if len(piece) == size and any(b >= 0x80 for b in piece):
            out.append(piece)
        if len(out) == count:
            break
    return out


def main():
    root, out_dir = sys.argv[1], sys.argv[2]
    rng = random.Random(9)
    for number, (codec, man_langs, mo_langs) in SOURCES.items():
        docs = documents(root, man_langs, mo_langs)
        total = sum(len(t) for _, t in docs)
        for target, encode in ((number, lambda t: t.encode(codec, "ignore")),
                               (65001, lambda t: t.encode("utf-8"))):
            for size in SIZES:
                count = SAMPLES_PER_SIZE if target == number else SAMPLES_PER_SIZE // 10
                folder = os.path.join(out_dir, str(target), str(size))
                os.makedirs(folder, exist_ok=True)
                for i, piece in enumerate(samples(docs, encode, size, count, rng)):
                    tag = f"{number}-{i:04d}" if target == 65001 else f"{i:04d}"
                    with open(os.path.join(folder, tag + ".txt"), "wb") as f:
                        f.write(piece)
        print(f"{number}: {len(docs)} texts, {total} characters", file=sys.stderr)


if __name__ == "__main__":
    main()
