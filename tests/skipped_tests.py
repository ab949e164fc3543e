#!/usr/bin/env python3
"""Lists each test a ctest run skipped, with its reason as the test's own output gives it:
GoogleTest's message above its "[  SKIPPED ]" line, or a script's "skipped: ..." line.
ctest runs this at the end of a run (CTestCustom.cmake) and itself prints only "Skipped".

    skipped_tests.py JUNIT STARTED

JUNIT is the file ctest's --output-junit wrote; STARTED a file touched as the run began,
so that a JUNIT left by an earlier run is not read as this one's. Without a JUNIT of this
run, prints nothing.
"""

import collections
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason(output, message):
    """Why a test skipped, from its output; else ctest's own word (message)."""
    lines = [line.strip() for line in output.splitlines()]
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            said = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                if text:
                    said.append(text)
            return " ".join(said) or "(GoogleTest's skip gave no message)"
    said = [line[len("skipped: "):] for line in lines if line.startswith("skipped: ")]
    if said:
        return "; ".join(said)
    printed = [line for line in lines if line]
    return printed[-1] if printed else f"(it printed nothing; ctest: {message})"


def main():
    junit, started = sys.argv[1:3]
    try:
        if os.stat(junit).st_mtime_ns < os.stat(started).st_mtime_ns:
            return 0
    except FileNotFoundError:
        return 0
    by_reason, failed = collections.defaultdict(list), []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") == "notrun":
            skipped = case.find("skipped")
            message = skipped.get("message", "") if skipped is not None else ""
            by_reason[reason(case.findtext("system-out") or "", message)].append(case.get("name"))
        elif case.get("status") == "fail":
            failed.append(case.get("name"))
    if not by_reason:
        return 0
    count = sum(len(names) for names in by_reason.values())
    print(f"\n{count} tests skipped, by reason:")
    for why, names in sorted(by_reason.items(), key=lambda item: -len(item[1])):
        print(f"  {why}")
        for name in names:
            print(f"      {name}")
    # ctest listed the failures above this list; they stay the last word.
    if failed:
        print(f"\nand {len(failed)} failed: " + ", ".join(failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
