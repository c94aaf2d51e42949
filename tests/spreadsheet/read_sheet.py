#!/usr/bin/env python3
"""Prints the first sheet of an OpenDocument spreadsheet as one JSON array of rows, each cell as
[value type, text as shown]: "string" for a text cell, else "float", "date", "time", "boolean",
"percentage", ... Read with zipfile and xml.etree, so what is checked is the file LibreOffice wrote,
not our own reading of it. Empty trailing cells and rows are left out.

    read_sheet.py FILE.ods
"""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"


def cell_of(cell):
    kind = cell.get(f"{{{OFFICE}}}value-type", "")
    text = "\n".join("".join(p.itertext()) for p in cell.findall(f"{{{TEXT}}}p"))
    return [kind, text]


def main():
    with zipfile.ZipFile(sys.argv[1]) as document:
        root = ET.fromstring(document.read("content.xml"))
    table = next(root.iter(f"{{{TABLE}}}table"))
    rows = []
    for row in table.iter(f"{{{TABLE}}}table-row"):
        cells = []
        for cell in row.findall(f"{{{TABLE}}}table-cell"):
            repeated = int(cell.get(f"{{{TABLE}}}number-columns-repeated", "1"))
            # A run of empty cells to the sheet's edge is written once with a large repeat count.
            cells.extend([cell_of(cell)] * min(repeated, 64))
        while cells and cells[-1] == ["", ""]:
            cells.pop()
        rows.append(cells)
    while rows and not rows[-1]:
        rows.pop()
    json.dump(rows, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
