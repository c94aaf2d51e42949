#!/usr/bin/env python3
"""The export peer: the job done the way the public scrapers of the service do it, with requests
and BeautifulSoup, one page after another, each page parsed and its members written as CSV.

    export_peer.py HOST FORUM PAGES OUT.csv     prints "seconds S" and "rows R"
"""
import csv
import re
import sys
import time
from urllib.parse import quote

import requests
from bs4 import BeautifulSoup

LEVEL = re.compile(r"bg_lv(\d+)")
CHANGE = re.compile(r"furank_num_(\d)\.png")


def main():
    host, forum, pages, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    kw = quote(forum.encode("gbk", "xmlcharrefreplace"))
    start = time.monotonic()
    rows = 0
    with open(out, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(["page", "rank", "name", "level", "experience", "rank_change"])
        for page in range(1, pages + 1):
            response = requests.get("http://%s/f/like/furank?kw=%s&pn=%d" % (host, kw, page), timeout=20)
            response.raise_for_status()
            soup = BeautifulSoup(response.content, "html.parser", from_encoding="gbk")
            for tr in soup.select("tr.drl_list_item"):
                cells = tr.find_all("td")
                level = LEVEL.search(str(cells[2]))
                change = CHANGE.search(str(cells[4]))
                arrow = {"0": "-", "1": "\u2191", "2": "\u2193"}.get(change.group(1), "") if change else ""
                writer.writerow([page, cells[0].get_text(strip=True), cells[1].find("a").get_text(),
                                 level.group(1) if level else "", cells[3].get_text(strip=True),
                                 arrow + cells[4].get_text(strip=True)])
                rows += 1
    print("seconds %.6f" % (time.monotonic() - start))
    print("rows %d" % rows)


if __name__ == "__main__":
    main()
