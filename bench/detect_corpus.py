#!/usr/bin/env python3
"""Builds the code page detection corpus from texts shipped in Debian packages.

    python3 bench/detect_corpus.py ROOT OUT_DIR

ROOT holds the unpacked packages (bench/detect.sh fetches them with apt-get
download and unpacks them with dpkg-deb -x). The texts, all UTF-8 in the
packages, are of five kinds written by native speakers: translated manual
pages, message catalogues (.mo, user interface strings), fortune cookies
(proverbs, poetry, jokes), translated documentation (Debian Reference, the
Debian FAQ) and the GNOME user help.

Each language's texts are split by name into a training part (two thirds:
bench/detect_models.py builds the language models from it) and a test
part, from which the samples are cut, so no sample is scored by a model
that has seen it. A sample starts at a line of the test stream and takes
whole characters up to 256 B, 1 KiB, 4 KiB or 64 KiB in the code page; it is
then encoded into that page. Lines holding a character the page cannot
write are left out of that page's stream, as a file written in it could
not have held them.

OUT_DIR/<code page>/<language>/<size>/<n>.txt are the samples;
OUT_DIR/65001/<language>/<size>/ holds UTF-8 samples of every language, for
the check that valid UTF-8 is never taken for a legacy code page.
"""
import gzip
import hashlib
import html
import os
import random
import re
import struct
import sys
import unicodedata

SIZES = [256, 1024, 4096, 65536]
SAMPLES = {256: 200, 1024: 200, 4096: 100, 65536: 40}

# Which texts stand for which language: folders of the man pages, the .mo
# catalogues, the GNOME help, the fortunes and the documentation.
LANGUAGES = {
    "zh_CN": dict(man=["zh_CN"], mo=["zh_CN"], help=["zh_CN"],
                  fortunes=["chinese", "tang300", "song100"], doc=["zh-cn"]),
    "zh_TW": dict(man=["zh_TW"], mo=["zh_TW", "zh_HK"], help=[],
                  fortunes=["chinese", "tang300", "song100"], doc=["zh-tw"]),
    "ja": dict(man=["ja"], mo=["ja"], help=["ja"], doc=["ja"]),
    "ko": dict(man=["ko"], mo=["ko"], help=["ko"]),
    "ru": dict(man=["ru"], mo=["ru"], help=["ru"], fortunes=["ru"]),
    "uk": dict(man=["uk"], mo=["uk"], help=["uk"]),
    "bg": dict(mo=["bg"], fortunes=["bg"]),
    "mk": dict(man=["mk"], mo=["mk"], help=["mk"]),
    "pl": dict(man=["pl"], mo=["pl"], help=["pl"], fortunes=["pl"]),
    "cs": dict(man=["cs"], mo=["cs"], help=["cs"], fortunes=["cs"]),
    "sk": dict(mo=["sk"], fortunes=["sk"]),
    "hu": dict(man=["hu"], mo=["hu"], help=["hu"]),
    "ro": dict(man=["ro"], mo=["ro"], help=["ro"]),
    "sl": dict(mo=["sl"], help=["sl"]),
    "hr": dict(mo=["hr"], help=["hr"]),
    "de": dict(man=["de"], mo=["de"], help=["de"], fortunes=["de"], doc=["de"]),
    "fr": dict(man=["fr"], mo=["fr"], help=["fr"], doc=["fr"]),
    "es": dict(man=["es"], mo=["es"], help=["es"], fortunes=["es"], doc=["es"]),
    "it": dict(man=["it"], mo=["it"], help=["it"],
               fortunes=["definizioni", "formiche", "italia", "itatrek", "leggi",
                         "luttazzi", "paolotedeschi"], doc=["it"]),
    "pt": dict(man=["pt", "pt_BR"], mo=["pt", "pt_BR"], help=["pt", "pt_BR"], doc=["pt"]),
    "nl": dict(man=["nl"], mo=["nl"], help=["nl"]),
    "sv": dict(man=["sv"], mo=["sv"], help=["sv"]),
    "da": dict(man=["da"], mo=["da"], help=["da"]),
    "fi": dict(man=["fi"], mo=["fi"], help=["fi"]),
    "el": dict(man=["el"], mo=["el"], help=["el"]),
    "tr": dict(man=["tr"], mo=["tr"], help=["tr"]),
    "he": dict(mo=["he"], help=["he"]),
    "ar": dict(mo=["ar"], help=["ar"]),
    "fa": dict(mo=["fa"], help=["fa"]),
    "lt": dict(mo=["lt"], help=["lt"]),
    "lv": dict(mo=["lv"], help=["lv"]),
    "et": dict(mo=["et"]),
    "vi": dict(man=["vi"], mo=["vi"], help=["vi"]),
    "th": dict(mo=["th"]),
}

# Code page -> (Python codec, languages written in it). The first language
# of a single-byte page is the one its models are trained in that page for.
PAGES = {
    936: ("gbk", ["zh_CN"]),
    54936: ("gb18030", ["zh_CN"]),
    950: ("cp950", ["zh_TW"]),
    932: ("cp932", ["ja"]),
    20932: ("euc_jp", ["ja"]),
    949: ("cp949", ["ko"]),
    1251: ("cp1251", ["ru", "uk", "bg", "mk"]),
    20866: ("koi8_r", ["ru", "bg"]),
    21866: ("koi8_u", ["uk"]),
    866: ("cp866", ["ru", "bg"]),
    1250: ("cp1250", ["pl", "cs", "sk", "hu", "ro", "sl", "hr"]),
    1252: ("cp1252", ["de", "fr", "es", "it", "pt", "nl", "sv", "da", "fi"]),
    1253: ("cp1253", ["el"]),
    1254: ("cp1254", ["tr"]),
    1255: ("cp1255", ["he"]),
    1256: ("cp1256", ["ar", "fa"]),
    1257: ("cp1257", ["lt", "lv", "et"]),
    1258: ("cp1258", ["vi"]),
    874: ("cp874", ["th"]),
}

ROFF_ESCAPE = re.compile(r"\\f[BIRP1-4]|\\f\(..|\\\(..|\\\[[^\]]*\]|\\[-&e|^ ]|\\s[-+]?\d|\\\*.")
TAG = re.compile(r"<[^>]+>")
VIETNAMESE_TONES = {"\u0300", "\u0301", "\u0303", "\u0309", "\u0323"}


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


def markup_text(data):
    """The text of an HTML or Mallard page: tags dropped, one paragraph a line."""
    data = re.sub(r"(?s)<(script|style|code|screen|pre)\b.*?</\1>", " ", data)
    data = TAG.sub("\n", data)
    lines = (" ".join(line.split()) for line in html.unescape(data).splitlines())
    return "\n".join(line for line in lines if line)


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
        if text.startswith(b"Project-Id") or b"Content-Type" in text[:200]:
            continue
        try:
            out.append(text.decode("utf-8").replace("\0", "\n"))
        except UnicodeDecodeError:
            pass
    return "\n".join(out)


def read_utf8(path):
    raw = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return None


def files_under(base):
    for folder, _, files in sorted(os.walk(base)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path):
                yield path


def documents(root, language):
    """The texts of one language, as (kind, path, text), in a stable order."""
    sources = LANGUAGES[language]
    share = os.path.join(root, "usr/share")
    docs = []
    for lang in sources.get("man", []):
        for path in files_under(os.path.join(share, "man", lang)):
            text = read_utf8(path)
            if text is not None:
                docs.append(("man", path, roff_text(text)))
    for lang in sources.get("mo", []):
        for path in files_under(os.path.join(share, "locale", lang, "LC_MESSAGES")):
            # Lists of the world's languages and scripts are foreign names,
            # not text in the language.
            name = os.path.basename(path)
            if path.endswith(".mo") and not name.startswith(("iso_639", "iso_15924")):
                docs.append(("mo", path, mo_text(path)))
    for lang in sources.get("help", []):
        for path in files_under(os.path.join(share, "help", lang)):
            if path.endswith(".page"):
                docs.append(("help", path, markup_text(read_utf8(path) or "")))
    for name in sources.get("fortunes", []):
        base = os.path.join(share, "games/fortunes", name)
        paths = files_under(base) if os.path.isdir(base) else [base]
        for path in paths:
            if path.endswith((".dat", ".u8")) or not os.path.isfile(path):
                continue
            text = read_utf8(path)
            if text is None and os.path.exists(path + ".u8"):
                text = read_utf8(path + ".u8")
            if text:
                docs.append(("fortunes", path, text.replace("\n%\n", "\n\n")))
    for lang in sources.get("doc", []):
        for folder in ("doc/debian-reference-" + lang, "debian-reference", "doc/debian-faq"):
            for path in files_under(os.path.join(share, folder)):
                if re.search(r"\." + re.escape(lang) + r"\.html(\.gz)?$", path, re.I):
                    docs.append(("doc", path, markup_text(read_utf8(path) or "")))
    docs = [(kind, path, native_lines(text)) for kind, path, text in docs]
    return [d for d in docs if d[2].strip()]


ENGLISH = frozenset("the and of to is in you for that with this are be on it can your or "
                    "by from if not an as will which".split())
WORD = re.compile(r"\w+")


# Ukrainian written in KOI8-U and converted as if it were KOI8-R: its
# letters є і ї ґ Є І Ї Ґ become box drawing glued to the Cyrillic letters
# around them ("т╕ клят╕ москал╕" for "ті кляті москалі", in fortunes-ru).
KOI8_U_READ_AS_R = re.compile("[\u0400-\u04ff][\u2553\u2555\u2556\u255c\u2562\u2564\u2565\u256b]")


def native_lines(text):
    """`text` without the lines left in English (untranslated help and
    manual pages) and the lines the package holds garbled: what remains is
    written in the language itself, as its writer wrote it."""
    out = []
    for line in text.split("\n"):
        if KOI8_U_READ_AS_R.search(line):
            continue
        words = WORD.findall(line.lower())
        english = sum(w in ENGLISH for w in words)
        if english >= 2 and english * 5 >= len(words):
            continue
        out.append(line)
    return "\n".join(out)


def is_test(path):
    """A third of the texts, chosen by name, are kept for measuring."""
    return hashlib.sha1(os.path.basename(path).encode()).digest()[0] % 3 == 0


def split(docs):
    train = [d for d in docs if not is_test(d[1])]
    test = [d for d in docs if is_test(d[1])]
    if not test or not train:  # too few texts to split by name: by halves
        half = len(docs) // 2
        train, test = docs[:half] or docs, docs[half:] or docs
    return train, test


def for_page(text, codec):
    """`text` as it is written in the page: Vietnamese in 1258 keeps its
    vowels' own marks but writes tones as combining marks."""
    if codec == "cp1258":
        out = []
        for c in unicodedata.normalize("NFC", text):
            parts = unicodedata.normalize("NFD", c)
            tones = "".join(p for p in parts if p in VIETNAMESE_TONES)
            base = unicodedata.normalize("NFC", "".join(p for p in parts if p not in VIETNAMESE_TONES))
            out.append(base + tones)
        return "".join(out)
    return text


def encodable_lines(text, codec):
    """The lines of `text` that the page can write, each ending in LF."""
    out = []
    for line in for_page(text, codec).split("\n"):
        try:
            line.encode(codec)
            out.append(line + "\n")
        except UnicodeEncodeError:
            pass
    return "".join(out)


def cut(stream, start, size, codec):
    """Whole characters of `stream` from `start`, at most `size` bytes."""
    low, high = 0, min(size, len(stream) - start)
    while low < high:  # the longest prefix that fits
        mid = (low + high + 1) // 2
        if len(stream[start:start + mid].encode(codec)) <= size:
            low = mid
        else:
            high = mid - 1
    return stream[start:start + low].encode(codec)


def samples(stream, codec, size, count, rng, need):
    if len(stream.encode(codec)) < size:
        return []
    starts = [0] + [m.end() for m in re.finditer("\n", stream)]
    rng.shuffle(starts)
    out = []
    for start in starts:
        piece = cut(stream, start, size, codec)
        if len(piece) >= size - 4 and need(piece):
            out.append(piece)
            if len(out) == count:
                break
    return out


def has_high(piece):
    return any(b >= 0x80 for b in piece)


def has_four_byte(piece):
    """A GB18030 four-byte sequence: what tells 54936 from 936."""
    return re.search(rb"[\x81-\xfe][\x30-\x39][\x81-\xfe][\x30-\x39]", piece) is not None


def main():
    root, out_dir = sys.argv[1], sys.argv[2]
    rng = random.Random(9)
    tests = {}
    for language in LANGUAGES:
        docs = documents(root, language)
        _, test = split(docs)
        tests[language] = test
        kinds = sorted({k for k, _, _ in test})
        print(f"{language}: {len(docs)} texts, test {len(test)} "
              f"({sum(len(t) for _, _, t in test)} characters; {', '.join(kinds)})", file=sys.stderr)
    for page, (codec, languages) in PAGES.items():
        for language in languages:
            stream = encodable_lines("".join(t + "\n" for _, _, t in tests[language]), codec)
            need = has_four_byte if page == 54936 else has_high
            for size in SIZES:
                folder = os.path.join(out_dir, str(page), language, str(size))
                os.makedirs(folder, exist_ok=True)
                for i, piece in enumerate(samples(stream, codec, size, SAMPLES[size], rng, need)):
                    with open(os.path.join(folder, f"{i:04d}.txt"), "wb") as f:
                        f.write(piece)
    for language, test in tests.items():
        stream = "".join(t + "\n" for _, _, t in test)
        for size in SIZES:
            folder = os.path.join(out_dir, "65001", language, str(size))
            os.makedirs(folder, exist_ok=True)
            for i, piece in enumerate(samples(stream, "utf-8", size, 10, rng, has_high)):
                with open(os.path.join(folder, f"{i:04d}.txt"), "wb") as f:
                    f.write(piece)


if __name__ == "__main__":
    main()
