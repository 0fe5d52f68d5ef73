"""Reads a test report workbook with openpyxl and checks its layout.

Usage: check_workbook.py REPORT.xlsx EXPECTED_ROWS EXPECTED_SUMMARY
Prints what is wrong and exits 1, or exits 0.
"""
import sys

import openpyxl

HEADERS = ["Dates", "Index", "Thread-ID", "Type", "Result", "Response Code",
           "Response Message", "Start Dates", "End Dates", "Latency(ms)"]
WIDTHS = {"A": 25, "B": 10, "C": 10, "D": 10, "E": 10, "F": 20, "G": 100, "H": 25, "I": 25, "J": 20}


def main(path, rows, summary):
    problems = []
    book = openpyxl.load_workbook(path)
    if book.sheetnames != ["Report"]:
        problems.append(f"sheets {book.sheetnames}")
    sheet = book["Report"]
    header = [sheet.cell(row=1, column=c + 1) for c in range(10)]
    if [c.value for c in header] != HEADERS:
        problems.append(f"header {[c.value for c in header]}")
    if not all(c.font.b for c in header):
        problems.append("header not bold")
    for letter, width in WIDTHS.items():
        got = sheet.column_dimensions[letter].width
        if abs(got - width) > 1:
            problems.append(f"column {letter} width {got}")
    for r in range(rows):
        cells = [sheet.cell(row=r + 2, column=c + 1) for c in range(10)]
        # Empty texts leave no cell behind (the writer skips them).
        if any(c.data_type != "s" and c.value is not None for c in cells):
            problems.append(f"row {r + 2} has a cell that is not text")
        if cells[1].value != str(r + 1):
            problems.append(f"row {r + 2} index {cells[1].value}")
        if not str(cells[2].value).startswith("thread-"):
            problems.append(f"row {r + 2} thread {cells[2].value}")
        if any(c.font.b for c in cells):
            problems.append(f"row {r + 2} is bold")
    blank = [sheet.cell(row=rows + 2, column=c + 1).value for c in range(10)]
    if any(v is not None for v in blank):
        problems.append(f"row {rows + 2} not empty: {blank}")
    last = sheet.cell(row=rows + 3, column=1)
    if last.value != summary or not last.font.b:
        problems.append(f"summary {last.value!r} bold={last.font.b}")
    if sheet.max_row != rows + 3:
        problems.append(f"max row {sheet.max_row}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3]))
