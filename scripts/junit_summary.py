#!/usr/bin/env python3
"""Sums the JUnit XML files of a folder, lists the failed cases and prints 'N passed, N failed'.
Exits non-zero when a case failed or a file does not parse."""
import pathlib
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
failures = []
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.xml")):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as err:
        failed += 1
        failures.append(f"{path.name}: unreadable results ({err})")
        continue
    for case in root.iter("testcase"):
        name = f"{path.stem}: {case.get('classname', '')} {case.get('name', '')}".strip()
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            failures.append(name)
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1

for line in failures:
    print(f"FAILED {line}")
if skipped:
    print(f"{skipped} skipped")
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed or passed == 0 else 0)
