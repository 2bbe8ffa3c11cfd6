#!/usr/bin/env python3
"""Accuracy of uchardet (Debian's package of the same name) on the corpus
that bench/detect_corpus.py writes, for comparison with the table of
kelvra-detect-bench. Only the five pages of the C locale are counted.

    python3 bench/detect_uchardet.py CORPUS
"""
import os
import subprocess
import sys

NAMES = {
    "GB18030": 936, "GB2312": 936, "GBK": 936, "BIG5": 950, "SHIFT_JIS": 932,
    "EUC-KR": 949, "UHC": 949, "CP949": 949, "WINDOWS-1252": 1252,
    "ISO-8859-1": 1252, "ISO-8859-15": 1252,
}


def main():
    corpus = sys.argv[1]
    print("page   size  samples  uchardet")
    for page in (932, 936, 949, 950, 1252):
        for size in sorted(int(s) for s in os.listdir(os.path.join(corpus, str(page)))):
            folder = os.path.join(corpus, str(page), str(size))
            files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
            samples = []
            for path in files:
                data = open(path, "rb").read()
                try:
                    data.decode("utf-8")
                    continue  # valid UTF-8: never asked
                except UnicodeDecodeError:
                    samples.append(path)
            right = 0
            for start in range(0, len(samples), 200):
                batch = samples[start:start + 200]
                out = subprocess.run(["uchardet", *batch], capture_output=True, text=True).stdout
                for line in out.splitlines():
                    name = line.rsplit(":", 1)[-1].strip().upper()
                    right += NAMES.get(name) == page
            share = 100.0 * right / len(samples) if samples else 0.0
            print(f"{page:5d} {size:6d} {len(samples):8d}  {share:7.2f}")


if __name__ == "__main__":
    main()
