#!/usr/bin/python3
"""First 1,000 rows and the row count of a 200,000-row xlsx: the spreadsheet worker of build/kivo-desktop
against openpyxl in read-only mode, on the same file in the same run. Prints both medians
and the ratio (goal: at most 0.3)."""
import json, os, statistics, subprocess, sys, tempfile, time

import openpyxl

ROWS, COLS, WINDOW, RUNS = 200_000, 5, 1000, 5
exe = os.environ.get("KIVO_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "kivo-desktop"))

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "big.xlsx")
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for r in range(ROWS):
        ws.append([r, r * 0.5, f"name {r % 997}", r % 2 == 0, f"text {r}"])
    wb.save(path)

    request = json.dumps({"path": path, "label": "big.xlsx", "sheet": None, "start_row": 0,
                          "max_rows": WINDOW, "max_cols": COLS})

    def ours():
        out = subprocess.run([exe, "--kivo-sheet-worker", "1"], input=request.encode(), env={},
                             capture_output=True, check=True).stdout.decode()
        view = json.loads(out.split("@@KIVO-SHEET-v1@@", 1)[1])["Ok"]
        assert len(view["rows"]) == WINDOW and view["totalRows"] == ROWS, view["totalRows"]

    # Both sides produce the same answer: the first rows as text and the sheet's row count.
    # The file declares no dimensions, so the count means reading every row on both sides.
    def baseline():
        book = openpyxl.load_workbook(path, read_only=True)
        rows, total = [], 0
        for row in book["Data"].iter_rows(values_only=True):
            if total < WINDOW:
                rows.append([("" if v is None else str(v)) for v in row])
            total += 1
        book.close()
        assert len(rows) == WINDOW and total == ROWS, total

    def timed(fn):
        fn()  # warm-up
        samples = []
        for _ in range(RUNS):
            start = time.perf_counter()
            fn()
            samples.append(time.perf_counter() - start)
        return statistics.median(samples)

    a, b = timed(ours), timed(baseline)
    print(f"sheet first {WINDOW} rows and the count of {ROWS}: kivo {a * 1000:.1f} ms, openpyxl {b * 1000:.1f} ms, "
          f"ratio {a / b:.2f} (goal <= 0.3)")
    sys.exit(0)
