"""Reads a ringtool export as other programs do, with Python's csv or json.

read_export.py csv FILE | jsonl FILE

Checks that the CSV's first row is its header and every row a record, that
every JSON line is a record object with the CSV's names, and that raw is text
everywhere, never a number. Prints the header, the number of records and the
first and the last record as JSON, with the types as read; exits 1 with the
fault on standard error.
"""

import csv
import json
import re
import sys

HEADER = ["time", "hr_1", "hr_2", "movement_1", "movement_2", "energy_1", "energy_2", "raw"]
FIELDS = HEADER[1:-1]


class Fault(Exception):
    pass


def check_raw(raw, where):
    if not isinstance(raw, str) or not re.fullmatch("0x[0-9a-f]{12}", raw):
        raise Fault(f"{where}: raw is not 0x and 12 hexadecimal digits as text: {raw!r}")
    try:
        float(raw)  # as a spreadsheet would take it
    except ValueError:
        return
    raise Fault(f"{where}: raw reads as a number: {raw!r}")


def csv_records(path):
    with open(path, newline="", encoding="utf-8") as file:
        rows = list(csv.reader(file))
    if not rows or rows[0] != HEADER:
        raise Fault(f"the first row is not the header: {rows[:1]}")
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(HEADER):
            raise Fault(f"row {number}: {len(row)} fields: {row}")
        for value in row[1:-1]:
            if not value.isdigit():
                raise Fault(f"row {number}: a field that is no number: {row}")
        check_raw(row[-1], f"row {number}")
    return rows[0], rows[1:]


def jsonl_records(path):
    records = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, start=1):
            record = json.loads(line)
            if not isinstance(record, dict) or list(record) != HEADER:
                raise Fault(f"line {number} is not a record: {line.strip()}")
            if not all(type(record[name]) is int for name in FIELDS):
                raise Fault(f"line {number}: a field that is no number: {line.strip()}")
            check_raw(record["raw"], f"line {number}")
            records.append(record)
    return HEADER, records


def main():
    kind, path = sys.argv[1], sys.argv[2]
    try:
        header, records = csv_records(path) if kind == "csv" else jsonl_records(path)
    except (Fault, ValueError) as fault:  # json's JSONDecodeError is a ValueError
        print(f"read_export.py: {path}: {fault}", file=sys.stderr)
        return 1
    print("header", json.dumps(header))
    print("records", len(records))
    if records:
        print("first", json.dumps(records[0]))
        print("last", json.dumps(records[-1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
