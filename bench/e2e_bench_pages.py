#!/usr/bin/env python3
"""Pages for bench/e2e_bench.sh: 2,000 list pages and 1,000 linked pages of
30 KB, each with five mobile numbers among filler text, and the keyword file.

    e2e_bench_pages.py WWW_DIR KEYWORD_FILE BASE_URL
"""
import os
import sys

PAGE_BYTES = 30 * 1024
PREFIXES = ("138", "139", "150", "186", "135")


def page(title, numbers, links=()):
    head = f"<html><head><title>{title}</title></head><body>\n"
    body = "".join(f'<a href="{link}">more</a>\n' for link in links)
    filler_line = "<p>Company directory entry, address, products and contact person.</p>\n"
    parts = [head, body]
    size = len(head) + len(body)
    # Numbers spread over the page, between runs of filler.
    for k, number in enumerate(numbers):
        while size < PAGE_BYTES * (k + 1) // (len(numbers) + 1):
            parts.append(filler_line)
            size += len(filler_line)
        line = f"<p>Tel: {number}</p>\n"
        parts.append(line)
        size += len(line)
    while size < PAGE_BYTES - 20:
        parts.append(filler_line)
        size += len(filler_line)
    parts.append("</body></html>\n")
    return "".join(parts)


def numbers_for(serial):
    return [f"{PREFIXES[k]}{(serial * 5 + k) % 10**8:08d}" for k in range(5)]


def main():
    www, keyword_file, base = sys.argv[1:4]
    os.makedirs(os.path.join(www, "list"), exist_ok=True)
    os.makedirs(os.path.join(www, "p"), exist_ok=True)
    for n in range(1, 2001):
        # List pages link on to contact pages; list-only runs never follow them.
        with open(os.path.join(www, "list", f"{n}.html"), "w") as f:
            f.write(page(f"list {n}", numbers_for(n), [f"{base}/contact/{n}.html"]))
    serial = 100000
    keywords = [f"k{k:02d}" for k in range(1, 51)]
    for keyword in keywords:
        for offset in (0, 10):
            for i in range(1, 11):
                serial += 1
                with open(os.path.join(www, "p", f"{keyword}-{offset}-{i}.html"), "w") as f:
                    f.write(page(f"{keyword} {offset} {i}", numbers_for(serial)))
    with open(keyword_file, "w") as f:
        f.write("\r\n".join(keywords) + "\r\n")


if __name__ == "__main__":
    main()
