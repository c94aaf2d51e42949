#!/usr/bin/env python3
"""The diff peer: what a data user writes instead of `korvel-ranvik-cli diff OLD NEW --format csv`,
with pandas: both exports read with read_csv, merged on the member's name (how="outer"), the same
columns written with to_csv, members of NEW in NEW's order and then those only in OLD in OLD's order.
Names are read back as they were before the export's spreadsheet guard, and written with it again.

    diff_peer.py OLD.csv NEW.csv OUT.csv     prints "after_import SECONDS" on stderr: the time after
                                             the import of pandas
"""
import sys
import time

import pandas as pd

IMPORTED = time.monotonic()

# A cell the export guarded: one apostrophe, then apostrophes and what a spreadsheet would run.
GUARDED = r"^'(?='*[=+\-@\t\r])"
# A cell to guard on the way out: it begins (after any apostrophes) with what a spreadsheet would
# run, and is not a plain number or a lone "-".
TO_GUARD = r"^(?='*[=+\-@\t\r])(?![+-]?\d+(?:\.\d+)?$)(?!-$)"


def read(path):
    frame = pd.read_csv(path, dtype=str, keep_default_na=False, encoding="utf-8-sig",
                        usecols=["rank", "name", "level", "experience"])
    frame["name"] = frame["name"].str.replace(GUARDED, "", regex=True)
    for column in ("rank", "level", "experience"):
        frame[column] = pd.to_numeric(frame[column], errors="coerce").astype("Int64")
    frame["position"] = range(len(frame))
    return frame


def main():
    old_path, new_path, out_path = sys.argv[1:4]
    old = read(old_path).drop_duplicates("name")
    new = read(new_path).drop_duplicates("name")
    both = new.merge(old, on="name", how="outer", suffixes=("_new", "_old"), indicator=True)
    both["status"] = both["_merge"].map({"both": "stayed", "left_only": "joined", "right_only": "left"})
    # NEW's members in NEW's order, then the members only in OLD in OLD's order.
    both["only_old"] = both["position_new"].isna()
    both = both.sort_values(["only_old", "position_new", "position_old"], kind="stable")
    out = pd.DataFrame({
        "name": both["name"].str.replace(TO_GUARD, "'", regex=True),
        "status": both["status"],
        "old_rank": both["rank_old"],
        "new_rank": both["rank_new"],
        "places_up": both["rank_old"] - both["rank_new"],
        "old_level": both["level_old"],
        "new_level": both["level_new"],
        "old_experience": both["experience_old"],
        "new_experience": both["experience_new"],
        "experience_gained": both["experience_new"] - both["experience_old"],
    })
    out.to_csv(out_path, index=False, lineterminator="\n")
    print("after_import %.6f" % (time.monotonic() - IMPORTED), file=sys.stderr)


if __name__ == "__main__":
    main()
