#!/usr/bin/env python3
"""The way most scrapers of the forum service read a ranking page: the six patterns with Python's
re over the page's bytes, every match found left to right.

    python_re_peer.py PAGE_FILE [REPEAT]

Prints "seconds S" (the median CPU time of REPEAT passes) and "matches N" (all six patterns, one pass).
"""
import re
import statistics
import sys
import time

IMAGE_HOST = b"static.tieba.baidu.com"
PATTERNS = [
    rb'drl_item_index_.*?">(\d*)</p>',
    rb'username=.*?>(.*?)</a>',
    rb'bg_lv(\d{1,2})"',
    rb'drl_item_exp"><span>(\d*?)</span>',
    rb'<img src="http://' + IMAGE_HOST + rb'/tb/static-member/img/furank_num_(\d*).png.*?<span>(\d*)</span>',
    "本吧会员数".encode("gbk") + rb'.*?(\d*)</span>',
]


def main():
    if len(sys.argv) < 2:
        print("usage: python_re_peer.py PAGE_FILE [REPEAT]", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        page = f.read()
    repeat = max(1, int(sys.argv[2])) if len(sys.argv) > 2 else 1
    compiled = [re.compile(p) for p in PATTERNS]
    seconds = []
    matches = 0
    for _ in range(repeat):
        start = time.process_time()
        matches = 0
        for pattern in compiled:
            for _match in pattern.finditer(page):
                matches += 1
        seconds.append(time.process_time() - start)
    print(f"seconds {statistics.median(seconds)}\nmatches {matches}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
