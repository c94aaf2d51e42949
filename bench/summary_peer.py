#!/usr/bin/env python3
"""The summary peer: what a data user writes instead of `korvel-ranvik-cli summary EXPORT --format
csv`, with pandas: the export read with read_csv, the members counted per level with
groupby('level').size(), highest level first (the members whose level is not a number last, with
an empty level), and the experience median, 90th percentile and maximum by the nearest-rank
definition (numpy's "inverted_cdf"), printed on stderr.

    summary_peer.py EXPORT.csv OUT.csv     the figures and "after_import SECONDS" (the time after the
                                           import of pandas) on stderr
"""
import sys
import time

import numpy as np
import pandas as pd

IMPORTED = time.monotonic()


def main():
    path, out_path = sys.argv[1:3]
    frame = pd.read_csv(path, dtype=str, keep_default_na=False, encoding="utf-8-sig",
                        usecols=["rank", "name", "level", "experience"])
    level = pd.to_numeric(frame["level"].where(frame["level"].str.fullmatch(r"\d+")), errors="coerce")
    counts = level.groupby(level).size().sort_index(ascending=False)
    rows = [(str(int(value)), int(members)) for value, members in counts.items()]
    unnumbered = int(level.isna().sum())
    if unnumbered:
        rows.append(("", unnumbered))
    pd.DataFrame(rows, columns=["level", "members"]).to_csv(out_path, index=False, lineterminator="\n")

    experience = pd.to_numeric(frame["experience"].where(frame["experience"].str.fullmatch(r"\d+")),
                               errors="coerce").dropna().to_numpy(dtype=np.uint64)
    if len(experience):
        median, p90 = np.percentile(experience, [50, 90], method="inverted_cdf")
        frame["experience_number"] = pd.to_numeric(frame["experience"], errors="coerce")
        top = frame.nlargest(10, "experience_number", keep="first")
        print("median %d\npercentile_90 %d\nmaximum %d\ntop %s" % (
            median, p90, experience.max(), ",".join(top["rank"])), file=sys.stderr)
    print("after_import %.6f" % (time.monotonic() - IMPORTED), file=sys.stderr)


if __name__ == "__main__":
    main()
