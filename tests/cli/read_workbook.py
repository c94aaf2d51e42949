#!/usr/bin/env python3
"""Reads an .xlsx workbook with the standard library alone (zipfile and xml.etree) and prints what
the export tests check, as one JSON object:

  {"sheets": ["ranking"],
   "rows": [[["s", "forum"], ["n", "1"], ...], ...],   # each cell as [type, text]: "s" a text
                                                      # (inline or shared), "n" a number, "f" a
                                                      # formula, "b"/"e"/... as the file says
   "header_bold": [true, ...],                        # per cell of the first row
   "body_bold": false,                                # any cell below the first row bold
   "pane": {"ySplit": "1", "state": "frozen", ...},   # the first sheet view's pane, {} without one
   "widths": [21.7, ...]}                             # per column A..G, null when not set

A cell's position comes from its "r" reference, so a missing cell shows as null. The file must be a
valid zip whose parts parse as XML: anything else raises, and the script exits non-zero.
"""
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def text_of(element):
    """The text of an inline or shared string: its <t> runs joined, _xHHHH_ escapes decoded."""
    raw = "".join(t.text or "" for t in element.iter("{%s}t" % NS["m"]))
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), raw)


def column_index(reference):
    letters = re.match(r"[A-Z]+", reference).group(0)
    index = 0
    for letter in letters:
        index = index * 26 + ord(letter) - ord("A") + 1
    return index - 1


def main(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            raise SystemExit("corrupt member " + bad)
        workbook = ET.fromstring(archive.read("xl/workbook.xml"))
        rels = ET.fromstring(archive.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels}
        sheets = workbook.findall("m:sheets/m:sheet", NS)
        first = "xl/" + targets[sheets[0].get(REL)].lstrip("/").removeprefix("xl/")
        sheet = ET.fromstring(archive.read(first))
        shared = []
        if "xl/sharedStrings.xml" in archive.namelist():
            shared = [text_of(si) for si in ET.fromstring(archive.read("xl/sharedStrings.xml")).findall("m:si", NS)]
        styles = ET.fromstring(archive.read("xl/styles.xml"))

    fonts = styles.findall("m:fonts/m:font", NS)
    xfs = styles.findall("m:cellXfs/m:xf", NS)

    def bold(cell):
        xf = xfs[int(cell.get("s", "0"))]
        return fonts[int(xf.get("fontId", "0"))].find("m:b", NS) is not None

    rows = []
    header_bold = []
    body_bold = False
    for row in sheet.findall("m:sheetData/m:row", NS):
        number = int(row.get("r"))
        while len(rows) < number - 1:
            rows.append([])
        cells = []
        for cell in row.findall("m:c", NS):
            index = column_index(cell.get("r"))
            while len(cells) < index:
                cells.append(None)
            kind = cell.get("t", "n")
            if cell.find("m:f", NS) is not None:
                cells.append(["f", cell.find("m:f", NS).text])
            elif kind == "inlineStr":
                cells.append(["s", text_of(cell.find("m:is", NS))])
            elif kind == "s":
                cells.append(["s", shared[int(cell.find("m:v", NS).text)]])
            elif kind == "str":
                cells.append(["f", cell.find("m:v", NS).text])
            else:
                value = cell.find("m:v", NS)
                cells.append([kind, value.text if value is not None else None])
            if number == 1:
                header_bold.append(bold(cell))
            elif bold(cell):
                body_bold = True
        rows.append(cells)

    pane = sheet.find("m:sheetViews/m:sheetView/m:pane", NS)
    widths = [None] * 7
    for col in sheet.findall("m:cols/m:col", NS):
        for index in range(int(col.get("min")) - 1, min(int(col.get("max")), 7)):
            widths[index] = float(col.get("width"))
    print(json.dumps({
        "sheets": [s.get("name") for s in sheets],
        "rows": rows,
        "header_bold": header_bold,
        "body_bold": body_bold,
        "pane": dict(pane.attrib) if pane is not None else {},
        "widths": widths,
    }, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
