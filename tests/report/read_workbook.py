"""Dumps a workbook as JSON for the report tests, read by independent readers.

.xls: xlrd with formatting_info=True; .xlsx: openpyxl when it is installed, else the sheet XML
straight from the zip file. Output:
  {"reader": "...", "sheets": [{"name": ..., "rows": [[cell, ...], ...]}]}
where a cell is {"v": value (number, text or null), "bold": bool, "size": points or null,
"fill": "RRGGBB" or null, "format": number format text or null}.
"""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET


def read_xls(path):
    import xlrd

    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        rows = []
        for r in range(sheet.nrows):
            row = []
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                xf = book.xf_list[cell.xf_index]
                font = book.font_list[xf.font_index]
                fill = None
                if xf.background.fill_pattern == 1:
                    rgb = book.colour_map.get(xf.background.pattern_colour_index)
                    fill = "%02X%02X%02X" % rgb if rgb else None
                value = cell.value if cell.ctype in (xlrd.XL_CELL_TEXT, xlrd.XL_CELL_NUMBER) else None
                row.append({"v": value, "bold": bool(font.bold), "size": font.height / 20,
                            "fill": fill, "format": book.format_map[xf.format_key].format_str})
            rows.append(row)
        sheets.append({"name": sheet.name, "rows": rows})
    return "xlrd", sheets


def read_xlsx_openpyxl(path):
    import openpyxl

    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        rows = []
        for row in ws.iter_rows():
            out = []
            for cell in row:
                fill = None
                if cell.fill is not None and cell.fill.fill_type == "solid":
                    fill = str(cell.fill.fgColor.rgb)[-6:]
                out.append({"v": cell.value, "bold": bool(cell.font.b), "size": cell.font.sz,
                            "fill": fill, "format": cell.number_format})
            rows.append(out)
        sheets.append({"name": ws.title, "rows": rows})
    return "openpyxl", sheets


def read_xlsx_xml(path):
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
          "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}
    z = zipfile.ZipFile(path)
    shared = []
    if "xl/sharedStrings.xml" in z.namelist():
        for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns):
            shared.append("".join(t.text or "" for t in si.iter("{%s}t" % ns["m"])))
    rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
    sheets = []
    for s in ET.fromstring(z.read("xl/workbook.xml")).find("m:sheets", ns):
        target = rels[s.get("{%s}id" % ns["r"])]
        root = ET.fromstring(z.read("xl/" + target.lstrip("/").replace("xl/", "", 1)))
        rows = []
        for row in root.find("m:sheetData", ns):
            cells = {}
            for c in row:
                ref = "".join(ch for ch in c.get("r") if ch.isalpha())
                col = 0
                for ch in ref:
                    col = col * 26 + ord(ch) - 64
                v = c.find("m:v", ns)
                value = None
                if v is not None:
                    value = shared[int(v.text)] if c.get("t") == "s" else float(v.text)
                cells[col - 1] = {"v": value, "bold": None, "size": None, "fill": None, "format": None}
            r = int(row.get("r")) - 1
            while len(rows) < r:
                rows.append([])
            rows.append([cells.get(i, {"v": None}) for i in range(max(cells) + 1 if cells else 0)])
        sheets.append({"name": s.get("name"), "rows": rows})
    return "xml", sheets


def main():
    path = sys.argv[1]
    if path.lower().endswith(".xlsx"):
        try:
            reader, sheets = read_xlsx_openpyxl(path)
        except ImportError:
            reader, sheets = read_xlsx_xml(path)
    else:
        reader, sheets = read_xls(path)
    json.dump({"reader": reader, "sheets": sheets}, sys.stdout)


main()
