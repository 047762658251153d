#!/usr/bin/env python3
"""Checks the built PDF user manual: pdfinfo reads it, and pdftotext finds every topic's title and
the first line of its text. Usage: check_manual.py <manual.pdf> <manifest.json> <data folder>"""
import json
import re
import subprocess
import sys
from pathlib import Path


def words(text):
    return re.sub(r"\s+", " ", text).strip()


def main():
    pdf, manifest, data = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    text = words(subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True, check=True).stdout)
    topics = json.loads(Path(manifest).read_text(encoding="utf-8"))["topics"]
    missing = []
    for topic in topics:
        if words(topic["title"]) not in text:
            missing.append(topic["id"] + ": title")
        body = (data / topic["asset"]).read_text(encoding="utf-8")
        first = next((l for l in body.splitlines() if l.strip() and not l.startswith(("#", "!", "|", "-", "*", "`", ">"))), "")
        plain = re.sub(r"^\d+\.\s+", "", re.sub(r"[*_`\[\]]", "", first.strip()))
        probe = " ".join(plain.split()[:4])
        if probe and probe not in text:
            missing.append(topic["id"] + ": " + probe)
    if pages < len(topics) + 1 or missing:
        print(f"pages {pages} for {len(topics)} topics; missing: {missing}")
        return 1
    print(f"{pages} pages, {len(topics)} topics")
    return 0


if __name__ == "__main__":
    sys.exit(main())
